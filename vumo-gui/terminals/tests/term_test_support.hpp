#pragma once
// A writer that records what reaches the program and a clipboard in memory.

#include <memory>
#include <optional>
#include <string>

#include "vumo/gui/terminals/pty_reader.hpp"
#include "vumo/gui/terminals/term_panel.hpp"

namespace vumo::gui::terminals {

class RecordingWriter final : public TermWriter {
 public:
  explicit RecordingWriter(std::shared_ptr<std::string> out) : out_(std::move(out)) {}
  bool write(std::string_view bytes) override {
    out_->append(bytes);
    ++writes;
    return true;
  }
  int writes = 0;

 private:
  std::shared_ptr<std::string> out_;
};

class MemoryClipboard final : public Clipboard {
 public:
  std::optional<std::string> text() override { return held; }
  bool set_text(std::string_view text) override {
    held = std::string(text);
    return true;
  }
  std::optional<std::string> held;
};

// bash running `script` on a terminal of rows x cols.
inline PtySpawn bash_script(const std::string& script, uint16_t rows, uint16_t cols) {
  PtySpawn spec;
  spec.program = "/bin/bash";
  spec.args = {"--noprofile", "--norc", "-c", script};
  spec.env = {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8"};
  spec.rows = rows;
  spec.cols = cols;
  return spec;
}

// Shared handles whose writer records into `written`.
struct RecordedTerminal {
  TerminalShared shared;
  std::shared_ptr<std::string> written = std::make_shared<std::string>();
  RecordedTerminal(uint64_t rows = 24, uint64_t cols = 80) {
    shared.screen = make_shared_locked<TermScreen>(rows, cols);
    *shared.writer->lock() = std::make_unique<RecordingWriter>(written);
  }
  void feed(std::string_view bytes) {
    TermParser parser;
    parser.feed(*shared.screen->lock(), bytes);
  }
};

}  // namespace vumo::gui::terminals
