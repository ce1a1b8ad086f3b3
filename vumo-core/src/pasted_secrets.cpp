#include "vumo/core/pasted_secrets.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"

namespace vumo::core {
namespace {

// Case-sensitive prefixes of pasted credentials: an Anthropic API key, a
// Stripe webhook signing secret, a Stripe customer id, this system's session
// token, a Google OAuth client secret, GitHub's personal access, OAuth,
// server-to-server and refresh tokens, and its fine-grained access token.
constexpr std::string_view kSecretPrefixes[] = {"sk-ant", "whsec_", "cus_", "sess_", "GOCSPX-",
                                                "ghp_",   "gho_",   "ghs_", "ghr_",  "github_pat_"};

// Looked for anywhere in the word, ASCII case ignored.
constexpr std::string_view kSecretNames[] = {"DATABASE_URL", "SIGNING_KEY"};

bool cuts_pieces(char32_t c) {
  switch (c) {
    case '"':
    case '\'':
    case '(':
    case ')':
    case ',':
    case ';':
    case '<':
    case '=':
    case '>':
    case '`':
      return true;
    default:
      return base::is_unicode_white_space(c);
  }
}

// The display name of a loader-type node: the first agent record with its id.
class NodeNames {
 public:
  explicit NodeNames(const std::vector<AgentNode>& agents) {
    for (const auto& a : agents) names_.emplace(a.id, a.name);
  }
  std::string label(const std::string& node_id, std::string_view where) const {
    auto it = names_.find(node_id);
    return (it == names_.end() ? node_id : it->second) + std::string(where);
  }

 private:
  std::unordered_map<std::string, std::string> names_;
};

bool fetch_holds_secret(const HttpFetchSnapshot& f) {
  for (const auto& [name, value] : f.headers)
    if (contains_pasted_secret(name) || contains_pasted_secret(value)) return true;
  return contains_pasted_secret(f.url) || contains_pasted_secret(f.body);
}

std::vector<std::string> scan_board(const GridSnapshot& board) {
  std::vector<std::string> labels;
  for (const auto& a : board.agents) {
    if (contains_pasted_secret(a.system_prompt)) labels.push_back(a.name + std::string(kSecretInSystemPrompt));
    if (a.doc_text && contains_pasted_secret(*a.doc_text)) labels.push_back(a.name + std::string(kSecretInContextDoc));
  }
  const NodeNames names(board.agents);
  for (const auto& l : board.loaders)
    if (contains_pasted_secret(l.payload)) labels.push_back(names.label(l.node_id, kSecretInTriggerPayload));
  for (const auto& p : board.prompt_loaders)
    if (contains_pasted_secret(p.template_text)) labels.push_back(names.label(p.node_id, kSecretInPromptTemplate));
  for (const auto& f : board.http_fetch_loaders)
    if (fetch_holds_secret(f)) labels.push_back(names.label(f.node_id, kSecretInFetchConfig));
  return labels;
}

// An optional setting kept only when it holds something that is no secret.
std::optional<std::string> kept_setting(const std::optional<std::string>& v) {
  if (!v || v->empty() || looks_like_secret(*v)) return std::nullopt;
  return v;
}

}  // namespace

bool looks_like_secret(std::string_view word) {
  word = base::utf8_trim(word);
  for (std::string_view prefix : kSecretPrefixes)
    if (word.starts_with(prefix)) return true;
  std::string upper(word);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view name : kSecretNames)
    if (upper.find(name) != std::string::npos) return true;
  return false;
}

bool contains_pasted_secret(std::string_view text) {
  if (text.empty()) return false;
  if (looks_like_secret(text)) return true;
  for (std::string_view piece : base::utf8_split(text, cuts_pieces))
    if (looks_like_secret(piece)) return true;
  return false;
}

SwarmExportError SwarmExportError::pasted_secrets(std::vector<std::string> labels) {
  return SwarmExportError{Kind::PastedSecrets, std::move(labels), {}};
}

SwarmExportError SwarmExportError::serialize(std::string message) {
  return SwarmExportError{Kind::Serialize, {}, std::move(message)};
}

std::string pasted_secret_message(const SwarmExportError& error) {
  if (error.kind == SwarmExportError::Kind::Serialize) return "failed to serialize swarm file: " + error.message;
  return fmt::format("these nodes look like they contain a pasted secret value: {}", fmt::join(error.labels, ", "));
}

AgentNode scrub_agent_node(const AgentNode& node) {
  AgentNode out;
  out.id = node.id;
  out.name = node.name;
  out.gx = node.gx;
  out.gy = node.gy;
  out.width = node.width;
  out.height = node.height;
  out.system_prompt = node.system_prompt;
  out.projects = node.projects;
  out.template_id = node.template_id;
  out.endpoint_auth = node.endpoint_auth;
  if (node.doc_text && !node.doc_text->empty()) out.doc_text = node.doc_text;
  out.webhook_path = kept_setting(node.webhook_path);
  out.portal_endpoint = kept_setting(node.portal_endpoint);
  out.graph_query = kept_setting(node.graph_query);
  out.tool_id = kept_setting(node.tool_id);
  out.tool_env_var = kept_setting(node.tool_env_var);
  out.capability = kept_setting(node.capability);
  out.email_default_to = kept_setting(node.email_default_to);
  out.email_from_name = kept_setting(node.email_from_name);
  return out;
}

base::Result<GridSnapshot, SwarmExportError> render_swarm_file(const GridSnapshot& board) {
  if (auto labels = scan_board(board); !labels.empty()) return SwarmExportError::pasted_secrets(std::move(labels));
  // What "agents = []" reads as: every other field at its absent-key default.
  GridSnapshot out;
  out.agents.reserve(board.agents.size());
  for (const auto& a : board.agents) out.agents.push_back(scrub_agent_node(a));
  out.wires.reserve(board.wires.size());
  for (const auto& w : board.wires) out.wires.push_back(WireSnapshot{w.from, w.to, std::nullopt, w.value});
  out.loaders = board.loaders;
  out.prompt_loaders = board.prompt_loaders;
  out.http_fetch_loaders = board.http_fetch_loaders;
  out.webhook_loaders = board.webhook_loaders;
  for (auto& w : out.webhook_loaders) w.secret.reset();
  return out;
}

base::Result<std::string, SwarmExportError> publishable_board_text(const GridSnapshot& board) {
  auto clean = render_swarm_file(board);
  if (!clean) return std::move(clean).take_error();
  auto text = serialize_grid_snapshot(*clean, nullptr, TomlArrays::MultiLine);
  if (!text) return SwarmExportError::serialize(text.error());
  return std::move(*text);
}

}  // namespace vumo::core
