#pragma once
// The board family's requests to the engine: wires and grants, placement,
// agent start and stop, and the hand-fired loop. Each request carries its own
// one-shot reply; the engine's drains take them once a frame and answer each
// exactly once (dropping a reply unanswered is allowed, and the route then
// answers "engine dropped reply channel").
//
//   auto [channels, inboxes] = make_board_channels();
//   api.board = std::make_shared<const BoardChannels>(std::move(channels));
//   commands.insert_resource(std::move(inboxes.wire));  // ApiWireRx, drained by the engine
//   ...
//   // the drain, once a frame:
//   for (ApiWireRequest& req : wire_rx.rx.drain())
//     req.reply.send(ApiWireReply{ApiWireReply::Rejected{"UnwireNodes a->b: no such wire"}});
//
// Field names are the drains' own; the routes map their bodies onto them
// (a place body's `parent` is attribution only: `parent` here is the proven
// caller). Nothing here crosses a format: the records live in memory only.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vumo/runtime/principals/principal_records.hpp"

#include "vumo/base/channel.hpp"
#include "vumo/base/oneshot.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::runtime::api {

// ---- wires and grants (POST /api/v1/wire, /unwire, /grant, /revoke) ----------------------

struct ApiWireReply {
  // The wire was drawn or removed between these node ids; `context_injection`
  // when an added wire runs from a Context node to an Agent node.
  struct Wired {
    std::string from;
    std::string to;
    bool context_injection = false;
  };
  struct Unresolved {  // an end names no node
    std::string message;
  };
  struct Rejected {  // the engine refused the change
    std::string message;
  };
  struct NotSaved {};  // made, but its chain commit failed: not acknowledged (503)
  std::variant<Wired, Unresolved, Rejected, NotSaved> outcome;
};

struct ApiWireRequest {
  std::string from;  // a node id, else a node name
  std::string to;
  std::optional<std::string> value;  // a grant's scope text; absent for plain wires and revokes
  base::ReplySender<ApiWireReply> reply;
  bool unwire = false;
  bool grant = false;  // came through the grant or revoke route
};

// ---- placement (POST /api/v1/place) -------------------------------------------------------

enum class PlaceKind : uint8_t { Agent = 0, Context = 1, Table = 2, Script = 3, Graph = 4, Endpoint = 5 };

struct GridCell {
  int32_t gx = 0;
  int32_t gy = 0;
  friend bool operator==(const GridCell&, const GridCell&) = default;
};

struct ApiPlaceReply {
  struct Placed {
    std::string id;
    std::string slug;
    uint64_t budget = 0;
    int32_t gx = 0;
    int32_t gy = 0;
  };
  struct Refused {
    uint16_t status = 422;  // the HTTP status to answer with
    std::string message;
  };
  std::variant<Placed, Refused> outcome;
};

struct ApiPlaceRequest {
  PlaceKind kind = PlaceKind::Agent;
  std::string name;
  std::string prompt;                                        // agents only: the first prompt
  protocol::AgentKind runtime = protocol::AgentKind::Cloud;  // agents only
  std::vector<std::string> projects;                         // agents only
  std::optional<GridCell> cell;                              // absent: the engine chooses
  std::optional<std::string> query;                          // the data-side kinds only
  std::optional<uint64_t> budget;                            // the new agent's token budget
  std::optional<std::string> parent;                         // the proven caller; absent for the admin key
  bool near_self = false;                                    // place near the parent's own node
  base::ReplySender<ApiPlaceReply> reply;
};

// ---- agent start and stop (POST /api/v1/agent/:id/start, /stop) -------------------------

struct ApiAgentControlReply {
  struct Done {
    std::string status;  // "started", "stopped", "already_running", "already_stopped"
    std::string agent;   // the resolved agent id
    std::optional<std::string> host;
  };
  struct Refused {
    uint16_t status = 422;
    std::string message;
  };
  std::variant<Done, Refused> outcome;
};

struct ApiAgentControlRequest {
  std::string agent;                  // a node id, else a node name, as the path gave it
  std::optional<std::string> caller;  // absent: authority over every agent (the admin key)
  base::ReplySender<ApiAgentControlReply> reply;
  bool start = true;
};

// ---- loop fire (POST /api/v1/loop/:id/fire), answered by the ES drive ---------------------

// The drive answers after it tried the fire: Fired only when a package was
// placed; NotFired carries the drive's text for a fire that emitted nothing.
struct ApiLoopFireReply {
  struct Fired {};
  struct NoSuchLoop {};
  struct Denied {
    std::string reason;
  };
  struct NotFired {
    std::string reason;
  };
  struct NotSaved {};  // fired, but the frame's chain commit failed (503)
  std::variant<Fired, NoSuchLoop, Denied, NotFired, NotSaved> outcome;
};

struct ApiLoopFireRequest {
  std::string loop_id;
  std::optional<std::string> caller;   // absent for the admin key
  std::optional<std::string> payload;  // the body's "payload" when it is a JSON string
  base::ReplySender<ApiLoopFireReply> reply;
  principals::PrincipalKind caller_kind = principals::PrincipalKind::kUser;  // meaningful with a caller
  bool gate = false;  // the caller must hold a fire-wire to the loop
};

// ---- the channels --------------------------------------------------------------------------

// The sending ends, held by the API. The loop-fire sender is absent until
// something in the engine answers loop fires; the route then answers 503.
struct BoardChannels {
  base::Sender<ApiWireRequest> wire;
  base::Sender<ApiPlaceRequest> place;
  base::Sender<ApiAgentControlRequest> agent_control;
  std::optional<base::Sender<ApiLoopFireRequest>> loop_fire;
};

// The receiving ends, as the engine's resources.
using ApiWireRx = base::ReceiverResource<ApiWireRequest>;
using ApiPlaceRx = base::ReceiverResource<ApiPlaceRequest>;
using ApiAgentControlRx = base::ReceiverResource<ApiAgentControlRequest>;
using ApiLoopFireRx = base::ReceiverResource<ApiLoopFireRequest>;

struct BoardInboxes {
  ApiWireRx wire;
  ApiPlaceRx place;
  ApiAgentControlRx agent_control;
};

// The wire, place and agent-control channels, both ends; no loop-fire sender.
inline std::pair<BoardChannels, BoardInboxes> make_board_channels() {
  auto [wire_tx, wire_rx] = base::make_channel<ApiWireRequest>();
  auto [place_tx, place_rx] = base::make_channel<ApiPlaceRequest>();
  auto [control_tx, control_rx] = base::make_channel<ApiAgentControlRequest>();
  return {BoardChannels{std::move(wire_tx), std::move(place_tx), std::move(control_tx), std::nullopt},
          BoardInboxes{ApiWireRx{std::move(wire_rx)}, ApiPlaceRx{std::move(place_rx)},
                       ApiAgentControlRx{std::move(control_rx)}}};
}

}  // namespace vumo::runtime::api
