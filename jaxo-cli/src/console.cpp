/*
 * Sends text to the two standard streams or, when capturing, appends it to two separate strings.
 * Cli::fail renames each line through named, writes it as a diagnostic and hands back the exit
 * code instead of ending the process.
 */
#include "vumo/cli/console.hpp"

#include <cstdio>

#include "vumo/cli/entry.hpp"

namespace vumo::cli {

void Console::out(std::string_view text) {
  if (capture_) {
    out_ += text;
  } else {
    // fwrite is given the length, so text may contain NUL bytes.
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}

void Console::err(std::string_view text) {
  if (capture_) {
    err_ += text;
  } else {
    // Diagnostics interleave with the data on a terminal in the order decided.
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

void Console::out_line(std::string_view text) {
  out(text);
  out("\n");
}

void Console::err_line(std::string_view text) {
  err(text);
  err("\n");
}

std::string Cli::named(std::string_view text) const { return with_program_name(program, text); }

Exit Cli::fail(int code, std::initializer_list<std::string_view> lines) {
  for (auto line : lines) io.err_line(named(line));
  return Exit{code};
}

}  // namespace vumo::cli
