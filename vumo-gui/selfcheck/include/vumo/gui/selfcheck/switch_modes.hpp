#pragma once
// The local-swarm checks: a new local swarm brought up by name (its engine
// started by the client when none answers), and a switch between two
// engines after which only the second one's board is shown. Both drivers
// make every connection themselves through ConnectRequest; the client's
// start-up makes none in these runs.

#include <optional>
#include <string>
#include <string_view>

#include "vumo/ecs/app.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/selfcheck/frame.hpp"

namespace vumo::gui::selfcheck {

void install_new_local(ecs::App& app);  // --headless-new-local
void install_switch(ecs::App& app);     // --headless-switch

// An address variable's text as "host:port": an IPv4 address and a port,
// or a bracketed IPv6 address and a port, nothing around them. Unset gives
// `fallback` quietly; a text that does not parse gives `fallback` too, and
// `warn` hears "[SWARM] {name} unreadable, using {fallback}" so a run can
// not pass against another engine than the one it was pointed at.
std::string address_setting(std::string_view name, const std::optional<std::string>& text, std::string_view fallback,
                            const Warn& warn);
// The same for an address that may be absent: none when unset, and none
// (with "[SWARM] {name} unreadable, leaving it out") when it does not parse.
std::optional<std::string> optional_address_setting(std::string_view name, const std::optional<std::string>& text,
                                                    const Warn& warn);

// The request of the new-local mode, from its four variables' texts.
struct NewLocalSettings {
  std::optional<std::string> name, data_dir, udp, http;
};
common::LocalTarget new_local_request(const NewLocalSettings& settings, const Warn& warn);

// The debug form of a name list: ["a", "b"].
std::string debug_names(const std::vector<std::string>& names);

}  // namespace vumo::gui::selfcheck
