#pragma once
// The script family's requests: what the script routes ask the engine about
// a WebAssembly script node, and the one answer the engine gives each.
//
//   auto [tx, rx] = base::make_channel<ApiScriptRequest>();
//   api.scripts = std::make_shared<ScriptChannels>(ScriptChannels{std::move(tx)});
//   commands.insert_resource(ApiScriptRx{std::move(rx)});   // drained by drain_script_requests
//
// Promises of the route side:
//   - `script` is the path's id as received (untrimmed), a node id or name;
//   - `caller` is present only for a caller proven as an agent principal;
//   - `privileged` is set only for the admin key, which may use every script.
// The drain answers every request exactly once (dropping the reply sender is
// allowed and answers "engine dropped reply channel").

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "vumo/base/channel.hpp"
#include "vumo/base/oneshot.hpp"

namespace vumo::runtime::api {

// What a script request asks for.
struct ScriptSetModule {
  std::string wasm_b64;  // the module in standard base64, as the caller sent it
};
struct ScriptRun {
  std::string input;  // empty when the caller gave none
};
struct ScriptResultQuery {};
using ScriptAction = std::variant<ScriptSetModule, ScriptRun, ScriptResultQuery>;

// The engine's answers; the route's status for each is in brackets.
struct ScriptModuleSet {                     // 200
  std::optional<std::string> persist_error;  // why the durable write failed; never sent to the caller
  std::string script;                        // the resolved node id
  std::string wasm_sha256;
};
struct ScriptRunStarted {  // 202
  uint64_t seq = 0;        // the seq of the node's result when the run started (0: none)
  std::string script;
  std::string corr;
};
struct ScriptResultReady {  // 200
  bool ok = false;
  uint64_t fuel_used = 0;
  uint64_t seq = 0;
  std::string script;
  std::string output;
};
struct ScriptNotFound {  // 404
  std::string message;
};
struct ScriptRejected {  // 422
  std::string message;
};
struct ScriptForbidden {  // 403
  std::string message;
};
using ScriptReply =
    std::variant<ScriptModuleSet, ScriptRunStarted, ScriptResultReady, ScriptNotFound, ScriptRejected, ScriptForbidden>;

struct ApiScriptRequest {
  ScriptAction action;
  std::string script;
  std::optional<std::string> caller;  // the calling agent's node id
  base::ReplySender<ScriptReply> reply;
  bool privileged = false;
};

// The API's sending end, held in ApiContext::scripts.
struct ScriptChannels {
  base::Sender<ApiScriptRequest> requests;
};

// The engine's receiving end (resource).
using ApiScriptRx = base::ReceiverResource<ApiScriptRequest>;

}  // namespace vumo::runtime::api
