#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vumo/base/private_dir.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/gui/common/fresh_id.hpp"
#include "vumo/gui/hosting/socket_relay.hpp"

namespace vumo::gui::hosting {
namespace {

using nlohmann::json;

std::string text_field(const json& request, const char* name) {
  auto it = request.find(name);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A JSON integer within the signed 64-bit range; fractions, strings and
// missing members are not coordinates.
std::optional<int64_t> integer_field(const json& request, const char* name) {
  auto it = request.find(name);
  if (it == request.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return std::nullopt;
}

void say(const RelayShared& relay, std::string_view line) {
  if (relay.err) relay.err(line);
}

std::string queue(const RelayShared& relay, RelayCommand command, std::string reply) {
  if (!relay.tx.send(std::move(command))) return "ERR relay channel closed\n";
  return reply + "\n";
}

std::string answer_list(const RelayShared& relay) {
  const auto rows = relay.agents->snapshot();
  std::string out = fmt::format("OK {}\n", rows.size());
  for (const auto& r : rows) out += fmt::format("  [{}] {}  status={}\n", r.id, r.name, r.status);
  return out;
}

std::string answer_result(const RelayShared& relay, const std::string& id) {
  const auto rows = relay.results->snapshot();
  auto it = std::lower_bound(rows.begin(), rows.end(), id,
                             [](const RelayResult& r, const std::string& k) { return r.id < k; });
  if (it == rows.end() || it->id != id || it->seq == 0) return "OK 0 -\n";
  return fmt::format("OK {} {} {}\n", it->seq, it->ok ? "true" : "false", it->output);
}

std::string answer(const json& request, const RelayShared& relay) {
  const std::string type = request.is_object() ? text_field(request, "type") : std::string();
  if (type == "send") {
    return queue(relay,
                 relay::Send{text_field(request, "from"), text_field(request, "to"), text_field(request, "content")},
                 "OK");
  }
  if (type == "list") return answer_list(relay);
  if (type == "run") {
    relay::Run run{text_field(request, "from"), text_field(request, "script"), text_field(request, "input")};
    say(relay, fmt::format("[gui] relay run -> {} script={}", run.from, run.script));
    return queue(relay, std::move(run), "OK run dispatched \u2014 result will appear in your terminal");
  }
  if (type == "result") return answer_result(relay, text_field(request, "id"));
  if (type == "run_script") {
    relay::RunScript run{text_field(request, "id"), text_field(request, "input")};
    if (run.id.empty()) return "ERR run_script needs id\n";
    say(relay, fmt::format("[gui] relay run-script -> node {} (input {}B)", run.id, run.input.size()));
    return queue(relay, std::move(run), "OK run dispatched");
  }
  if (type == "set_script_module") {
    relay::SetScriptModule set{text_field(request, "id"), text_field(request, "wasm_b64")};
    if (set.id.empty() || set.wasm_b64.empty()) return "ERR set_script_module needs id + wasm_b64\n";
    say(relay, fmt::format("[gui] relay set-module -> node {} ({}B b64)", set.id, set.wasm_b64.size()));
    return queue(relay, std::move(set),
                 "OK queued to relay \u2014 engine applies asynchronously; a missing or non-Script node is rejected "
                 "engine-side and nothing is stored (not confirmed over this socket)");
  }
  if (type == "place_from_template") {
    const std::string template_id = text_field(request, "template_id");
    const auto gx = integer_field(request, "gx");
    const auto gy = integer_field(request, "gy");
    if (template_id.empty() || !gx || !gy) return "ERR place_from_template needs template_id + gx + gy\n";
    const std::string id = relay.fresh_id ? relay.fresh_id() : common::fresh_id_suffix();
    say(relay, fmt::format("[gui] relay place-from-template {} -> {} @({},{})", template_id, id, *gx, *gy));
    // Coordinates keep their low 32 bits, as the command carries them.
    relay::PlaceFromTemplate place{template_id, id, static_cast<int32_t>(static_cast<uint32_t>(*gx)),
                                   static_cast<int32_t>(static_cast<uint32_t>(*gy))};
    return queue(relay, std::move(place),
                 fmt::format("OK placed {} (queued; the engine instantiates the template asynchronously)", id));
  }
  return fmt::format("ERR unsupported in split mode: {}\n", type);
}

}  // namespace

template <class Row>
bool RelayTable<Row>::publish(std::vector<Row> rows) {
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  {
    std::shared_lock lock(mu_);
    if (rows == rows_) return false;
  }
  std::unique_lock lock(mu_);
  rows_ = std::move(rows);
  return true;
}
template class RelayTable<RelayAgent>;
template class RelayTable<RelayResult>;

RelayHub make_relay_hub(RelayLineFn err) {
  auto [tx, rx] = base::make_channel<RelayCommand>();
  RelayHub hub;
  hub.shared.tx = std::move(tx);
  hub.shared.err = std::move(err);
  hub.shared.fresh_id = [] { return common::fresh_id_suffix(); };
  hub.rx = std::move(rx);
  return hub;
}

std::filesystem::path socket_dir() { return base::private_runtime_path(); }

std::filesystem::path engine_socket_path() {
  const char* set = std::getenv("VUMO_SOCKET");
  if (set != nullptr && set[0] != '\0' && base::utf8_valid(set)) return std::filesystem::path(set);
  return socket_dir() / "engine.sock";
}

std::optional<std::string> answer_relay_line(std::string_view line, const RelayShared& relay) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (std::all_of(line.begin(), line.end(),
                  [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; })) {
    return std::nullopt;
  }
  try {
    return answer(json::parse(line), relay);
  } catch (const json::exception& e) {
    return fmt::format("ERR parse: {}\n", e.what());
  }
}

}  // namespace vumo::gui::hosting
