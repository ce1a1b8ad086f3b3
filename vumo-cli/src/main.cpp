#include <string>
#include <vector>

#include "vumo/cli/entry.hpp"

int main(int argc, char** argv) {
  auto io = vumo::cli::Console::standard();
  return vumo::cli::run_cli(std::vector<std::string>(argv, argv + argc), io);
}
