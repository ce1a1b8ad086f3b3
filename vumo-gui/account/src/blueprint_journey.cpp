#include "vumo/gui/account/blueprint_journey.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "vumo/core/swarm_codec.hpp"
#include "vumo/gui/account/blueprints.hpp"
#include "vumo/gui/account/control_request.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/files/board_records.hpp"
#include "vumo/gui/files/canvas_snapshot.hpp"
#include "vumo/gui/files/selection_swarm.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::account {
namespace {

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// The two journey nodes and their wire as the canvas holds a board: as
// replicated entities, so the save goes through the same conversion.
void spawn_journey_board(ecs::World& world, std::optional<std::string> doc_text) {
  namespace pc = protocol;
  world.spawn(pc::NodeId{"local-agent"}, pc::NodeName{"Journey Agent"}, pc::GridPos{0, 0}, pc::GridSize{2, 2},
              pc::NodeKindTag{pc::ProtocolNodeKind::Agent});
  const ecs::Entity context = world.spawn(pc::NodeId{"local-ctx"}, pc::NodeName{"Journey Context"}, pc::GridPos{3, 0},
                                          pc::GridSize{2, 2}, pc::NodeKindTag{pc::ProtocolNodeKind::Context});
  if (doc_text) world.insert(context, pc::DocText{std::move(*doc_text)});
  world.spawn(pc::WireLink{"local-agent", "local-ctx"});
}

core::GridSnapshot snapshot_of(ecs::World& world) {
  return files::build_canvas_snapshot(world, files::board_node_entities(world), files::board_wire_entities(world));
}

}  // namespace

core::GridSnapshot journey_board() {
  ecs::World world;
  spawn_journey_board(world, std::nullopt);
  return snapshot_of(world);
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
  ecs::World world;
  spawn_journey_board(world, kJourneyMarker);
  const core::GridSnapshot board = snapshot_of(world);
  std::vector<std::string> ids;
  for (const auto& a : board.agents) ids.push_back(a.id);
  auto text = selection_swarm_text(board, ids, files::board_doc_texts(world));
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
  const NewBlueprint blueprint{
      "journey-blueprint", "canvas selection saved to the account", std::nullopt, "org", "2gb", *text};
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
  common::spawn_worker("gui-journey", [tx = std::move(tx), url = std::move(control_url), token = std::move(token)](
                                          std::stop_token) { (void)tx.send(run_blueprint_journey(url, token)); });
  return std::move(rx);
}

}  // namespace vumo::gui::account
