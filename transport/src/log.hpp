#pragma once
// The transport's levelled diagnostics. Trace and debug records cost one
// branch unless a sink asks for them; errors and warnings go to stderr unless
// a sink is installed (tests install one to look at what was written).

#include <fmt/format.h>

#include <functional>
#include <string>

namespace vumo::transport::log {

enum class Level { Trace = 0, Debug = 1, Warn = 3, Error = 4 };

using Sink = std::function<void(Level, const std::string&)>;

// Installs a sink that receives records at `min_level` and above; an empty
// sink restores the default (warnings and errors to stderr).
void set_sink(Sink sink, Level min_level = Level::Trace);
bool enabled(Level level);
void write(Level level, std::string text);

template <class... Args>
void at(Level level, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(level)) write(level, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void trace(fmt::format_string<Args...> f, Args&&... args) { at(Level::Trace, f, std::forward<Args>(args)...); }
template <class... Args>
void debug(fmt::format_string<Args...> f, Args&&... args) { at(Level::Debug, f, std::forward<Args>(args)...); }
template <class... Args>
void warn(fmt::format_string<Args...> f, Args&&... args) { at(Level::Warn, f, std::forward<Args>(args)...); }
template <class... Args>
void error(fmt::format_string<Args...> f, Args&&... args) { at(Level::Error, f, std::forward<Args>(args)...); }

}  // namespace vumo::transport::log
