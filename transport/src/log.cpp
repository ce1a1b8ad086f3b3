#include "log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace vumo::transport::log {
namespace {

std::mutex g_mu;
Sink g_sink;
std::atomic<int> g_min{int(Level::Warn)};

}  // namespace

void set_sink(Sink sink, Level min_level) {
  std::lock_guard lock(g_mu);
  g_sink = std::move(sink);
  g_min = g_sink ? int(min_level) : int(Level::Warn);
}

bool enabled(Level level) { return int(level) >= g_min.load(std::memory_order_relaxed); }

void write(Level level, std::string text) {
  std::lock_guard lock(g_mu);
  if (g_sink) {
    g_sink(level, text);
    return;
  }
  std::fprintf(stderr, "[transport] %s %s\n", level == Level::Error ? "ERROR" : "WARN", text.c_str());
}

}  // namespace vumo::transport::log
