#pragma once
// Pasted secret values: the word test, the text test, and the clean copy of a
// board that publishing to a hosted box sends.
//
//   auto text = publishable_board_text(board);
//   if (!text) { log(pasted_secret_message(text.error())); return; }  // nothing sent
//   upload(*text);
//
// looks_like_secret knows the token prefixes of the services operators paste
// keys from (Anthropic, Stripe, Google OAuth, GitHub, this system's own
// sessions) and the names DATABASE_URL and SIGNING_KEY in any ASCII case; it
// has no length or entropy test. contains_pasted_secret applies it to a text
// and to each of its pieces, cut at white space and at " ' ( ) , ; < = > `
// (a URL stays whole up to an equals sign).
//
// render_swarm_file refuses a board whose system prompts, context documents,
// trigger payloads, prompt templates or fetch settings hold such a value,
// naming every node found; otherwise it returns a copy with run-time state
// reset, secret-looking optional agent settings dropped, wire kinds and
// webhook secrets cleared, and pipes, camera, trash and side tables empty.
// Pure functions, safe on any thread.
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/core/grid_snapshot.hpp"

namespace vumo::core {

bool looks_like_secret(std::string_view word);
bool contains_pasted_secret(std::string_view text);

// Why a board cannot become the published text.
struct SwarmExportError {
  enum class Kind : uint8_t { PastedSecrets, Serialize };
  Kind kind = Kind::Serialize;
  // PastedSecrets: "<name> (<where>)" for every find, in scan order; never
  // empty. The suffixes are the kSecretIn* texts below.
  std::vector<std::string> labels;
  std::string message;  // Serialize: the reader's or writer's message

  static SwarmExportError pasted_secrets(std::vector<std::string> labels);
  static SwarmExportError serialize(std::string message);
};

inline constexpr std::string_view kSecretInSystemPrompt = " (system prompt)";
inline constexpr std::string_view kSecretInContextDoc = " (context doc)";
inline constexpr std::string_view kSecretInTriggerPayload = " (trigger payload)";
inline constexpr std::string_view kSecretInPromptTemplate = " (prompt template)";
inline constexpr std::string_view kSecretInFetchConfig = " (fetch config)";

// "these nodes look like they contain a pasted secret value: A (system
// prompt), B (fetch config)" or "failed to serialize swarm file: <message>".
std::string pasted_secret_message(const SwarmExportError& error);

// The published copy of one agent node.
AgentNode scrub_agent_node(const AgentNode& node);

base::Result<GridSnapshot, SwarmExportError> render_swarm_file(const GridSnapshot& board);

// render_swarm_file, then the board text for publishing: the snapshot.toml
// document with multi-line arrays. A writer failure is the Serialize kind.
base::Result<std::string, SwarmExportError> publishable_board_text(const GridSnapshot& board);

}  // namespace vumo::core
