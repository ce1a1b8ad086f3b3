// The same scripts in tmux and under the client's own PTY and screen: the
// visible text must agree (tmux capture-pane -p against the grid).

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "scoped_env.hpp"
#include "term_test_support.hpp"
#include "vumo/gui/terminals/pty_reader.hpp"

namespace vumo::gui::terminals {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint16_t kRows = 24, kCols = 80;

// Runs argv, returns its standard output (empty on failure).
std::string run(const std::vector<std::string>& argv) {
  std::string cmd;
  for (const auto& a : argv) {
    cmd += "'";
    for (char c : a) cmd += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += "' ";
  }
  cmd += "2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  while (!out.empty() && out.back().find_first_not_of(' ') == std::string::npos) out.pop_back();
  for (auto& l : out) l.erase(l.find_last_not_of(' ') + 1);
  return out;
}

std::vector<std::string> in_tmux(const std::string& script, const fs::path& dir) {
  const std::string sock = (dir / "tmux.sock").string();
  const fs::path done = dir / "done";
  const fs::path conf = dir / "tmux.conf";
  if (FILE* f = std::fopen(conf.c_str(), "w")) {
    std::fputs("set -g status off\nset -g history-limit 0\n", f);
    std::fclose(f);
  }
  const std::string body = script + "; touch '" + done.string() + "'; sleep 30";
  run({"tmux", "-S", sock, "-f", conf.string(), "new-session", "-d", "-x", std::to_string(kCols), "-y",
       std::to_string(kRows), "/bin/bash", "--noprofile", "--norc", "-c", body});
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(done) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  std::string captured, previous;
  for (int i = 0; i < 50; ++i) {  // tmux parses on its own time: wait until the pane holds still
    std::this_thread::sleep_for(40ms);
    captured = run({"tmux", "-S", sock, "capture-pane", "-p", "-t", "0"});
    if (!captured.empty() && captured == previous) break;
    previous = captured;
  }
  run({"tmux", "-S", sock, "kill-server"});
  return lines_of(captured);
}

std::vector<std::string> in_client(const std::string& script) {
  auto parts = spawn_pty(bash_script(script, kRows, kCols));
  if (!parts) return {"spawn failed: " + parts.error().text};
  TerminalShared shared;
  shared.screen = make_shared_locked<TermScreen>(kRows, kCols);
  *shared.child->lock() = std::move(parts->child);
  ReaderContext ctx{"a", "a", std::chrono::steady_clock::now(), std::move(parts->reader), shared, {}};
  ctx.events.pty = [](std::string_view, common::PtyFailure) {};
  ctx.events.lifecycle = [](std::string_view, std::string_view) {};
  PtyMaster master = std::move(parts->master);
  run_pty_reader(std::move(ctx));
  std::string text;
  {
    auto screen = shared.screen->lock();
    for (const Row& row : screen->grid) text += cells_text(row, 0, row.size()) + "\n";
  }
  return lines_of(text);
}

TEST(GuiTerminalTmux, ScriptsShowTheSameTextAsInTmux) {
  if (run({"tmux", "-V"}).empty()) GTEST_SKIP() << "tmux is not installed";
  const std::vector<std::string> scripts = {
      "printf 'hello\\nworld\\n'",
      "printf '\\033[31mred\\033[0m text\\r\\n\\033[2Kgone\\rX'",
      "printf '\\033[5;10Hmid\\033[2Aup\\033[1;1Htop\\033[10;70Hright edge'",
      "printf '%0100d' 0; printf '\\nnext'",
      "printf '\\033[2;5r'; for i in $(seq 1 10); do printf '\\033[5;1H\\n%s' $i; done; printf '\\033[r'",
      "printf 'main\\033[?1049halt screen\\033[?1049l after'",
      "printf 'a\\tb\\tc\\n1234567890\\033[1;3H'",
      "printf 'abcdef\\033[1;3H\\033[2P\\033[1@X\\r\\n0123456789\\033[2;4H\\033[3X\\033[K'",
      "seq 1 40",
      "printf 'x\\n\\033[3;1H\\033[2Lins\\033[6;1H\\033[1Mdel'",
      "printf '\\xe2\\x82\\xac caf\\xc3\\xa9\\n'",
      "printf '1\\n2\\n3\\n\\033[H\\033[J\\033[3;3Hafter clear'",
  };
  vumo::testing::TempDir tmp;
  for (size_t i = 0; i < scripts.size(); ++i) {
    const fs::path dir = tmp.path() / std::to_string(i);
    fs::create_directories(dir);
    EXPECT_EQ(in_client(scripts[i]), in_tmux(scripts[i], dir)) << scripts[i];
  }
}

}  // namespace
}  // namespace vumo::gui::terminals
