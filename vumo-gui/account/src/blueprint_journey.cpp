#include "vumo/gui/account/blueprint_journey.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "vumo/core/swarm_codec.hpp"
#include "vumo/gui/account/blueprints.hpp"
#include "vumo/gui/account/control_request.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/files/selection_swarm.hpp"

namespace vumo::gui::account {
namespace {

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

core::AgentNode journey_node(std::string id, std::string name, std::optional<std::string> template_id, int32_t gx) {
  core::AgentNode n;
  n.id = std::move(id);
  n.name = std::move(name);
  n.template_id = std::move(template_id);
  n.gx = gx;
  n.gy = 0;
  n.width = n.height = 2;
  return n;
}

}  // namespace

core::GridSnapshot journey_board() {
  auto board = core::parse_grid_snapshot("agents = []");
  if (!board) {
    std::fputs("empty GridSnapshot always parses\n", stderr);
    std::abort();
  }
  board->agents.push_back(journey_node("local-agent", "Journey Agent", std::nullopt, 0));
  board->agents.push_back(journey_node("local-ctx", "Journey Context", "builtin-context", 3));
  board->wires.push_back(core::WireSnapshot{"local-agent", "local-ctx", std::nullopt, std::nullopt});
  return std::move(*board);
}

base::Result<std::string> selection_swarm_text(const core::GridSnapshot& board, const std::vector<std::string>& ids,
                                               const std::map<std::string, std::string>& doc_texts) {
  const files::SelectionSwarm selection = files::build_selection_swarm(board, ids, doc_texts);
  if (selection.file.agents.empty()) return base::Err("emit produced no swarm file");
  // Saving is an export: a selection that looks like it holds a pasted
  // secret goes nowhere without the operator's word, and a check has none.
  if (auto clean = files::check_export_secrets(selection, false); !clean) return std::move(clean).take_error();
  auto text = core::serialize_swarm_file(selection.file, core::SwarmFormat::Toml);
  if (!text) return base::Err("emit produced no swarm file");
  return std::move(*text);
}

JourneyResult run_blueprint_journey(const std::string& control_url, const std::string& token) {
  if (control_url.empty() || token.empty()) return base::Err("VUMO_CONTROL_URL / VUMO_CONTROL_JWT not set");
  const core::GridSnapshot board = journey_board();
  std::vector<std::string> ids;
  for (const auto& a : board.agents) ids.push_back(a.id);
  auto text = selection_swarm_text(board, ids, {{"local-ctx", kJourneyMarker}});
  if (!text) return std::move(text).take_error();
  auto emitted = core::parse_swarm_file_any(*text);
  say(fmt::format("[JOURNEY] emitted selection: {} node(s), {} wire(s)\n", emitted ? emitted->agents.size() : 0,
                  emitted ? emitted->wires.size() : 0));

  const std::string url = without_trailing_slashes(control_url) + "/blueprints";
  // The operator's token goes to the control plane only, and only where it
  // cannot be read on the way.
  if (!credential_target_allowed(url)) {
    const auto parts = common::url_parts(url);
    return base::Err("refusing to send credentials over http to {}", parts ? parts->host : control_url);
  }
  const NewBlueprint blueprint{"journey-blueprint", "canvas selection saved to the account", std::nullopt, "org", "2gb",
                               *text};
  auto saved_answer = control_request("POST", url, token, new_blueprint_json(blueprint).dump());
  if (!saved_answer) return base::Err("{}", saved_answer.error());
  if (saved_answer->status < 200 || saved_answer->status > 299) {
    return base::Err("save failed ({}): {}", saved_answer->status, shorten_error_body(saved_answer->body));
  }
  auto saved = parse_blueprint_response(saved_answer->body);
  if (!saved) return base::Err("{}", saved.error());
  say(fmt::format("[JOURNEY] saved to account: id={} visibility={}\n", saved->id, saved->visibility));

  auto list_answer = control_request("GET", url, token, std::nullopt);
  if (!list_answer) return base::Err("{}", list_answer.error());
  if (list_answer->status < 200 || list_answer->status > 299) {
    return base::Err("load failed ({}): {}", list_answer->status, shorten_error_body(list_answer->body));
  }
  auto list = parse_blueprint_list(list_answer->body);
  if (!list) return base::Err("{}", list.error());
  const BlueprintListing* back = nullptr;
  for (const auto& b : *list) {
    if (back == nullptr && b.id == saved->id) back = &b;
  }
  if (back == nullptr) return base::Err("saved blueprint missing from the library listing");
  say(fmt::format("[JOURNEY] loaded back from account: {}-byte body\n", back->body.size()));

  auto decoded = parse_blueprint_swarm(back->body);
  if (!decoded) return base::Err("control body did not decode as a swarm file");
  for (const auto& a : decoded->agents) {
    if (a.doc_text && *a.doc_text == kJourneyMarker) {
      say(fmt::format("[JOURNEY] decoded swarm file: {} agent(s), {} wire(s), doc_text intact\n",
                      decoded->agents.size(), decoded->wires.size()));
      return std::move(*decoded);
    }
  }
  return base::Err("doc_text did not survive the control round-trip");
}

base::Receiver<JourneyResult> start_blueprint_journey(std::string control_url, std::string token) {
  auto [tx, rx] = base::make_channel<JourneyResult>();
  common::spawn_worker("gui-journey", [tx = std::move(tx), url = std::move(control_url),
                                       token = std::move(token)](std::stop_token) {
    (void)tx.send(run_blueprint_journey(url, token));
  });
  return std::move(rx);
}

}  // namespace vumo::gui::account
