#pragma once
// The command line's entry: the verb table, help, version and the displayed
// program name.
//
//   int main(int argc, char** argv) {
//     auto io = vumo::cli::Console::standard();
//     return vumo::cli::run_cli({argv, argv + argc}, io);
//   }
//
// Promises: run_cli never ends the process itself; it returns the exit code
// (0 success, 1 failure, 2 usage error, 3 no access, 4 not found). Texts that
// name the program "vumo-cli" say "jaxo" when argument 0's file name is
// exactly "jaxo".

#include <string>
#include <string_view>
#include <vector>

#include "vumo/cli/console.hpp"

namespace vumo::cli {

int run_cli(const std::vector<std::string>& args, Console& io);

// File name of argument 0; "vumo-cli" when it is missing, has no file name or
// is not valid UTF-8.
std::string program_name(const std::vector<std::string>& args);
std::string with_program_name(std::string_view program, std::string_view text);
// "{12-hex build hash} ({build time, RFC 3339 UTC})".
std::string build_info();

// The full reference text (ends with a newline) and one verb's help text
// (no final newline); empty when the word has no help entry.
std::string_view reference_text();
std::string_view verb_help(std::string_view verb);

}  // namespace vumo::cli
