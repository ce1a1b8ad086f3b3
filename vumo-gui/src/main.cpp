#include <string>
#include <utility>
#include <vector>

#include "vumo/gui/app/entry.hpp"

int main(int argc, char** argv) {
  // First, while this is the only thread: every thread started later
  // inherits the blocked mask, so the signals wait for the frame loop.
  auto signals = vumo::gui::app::block_shutdown_signals();
  std::vector<std::string> args(argv, argv + argc);
  return vumo::gui::app::client_main(std::move(args), std::move(signals));
}
