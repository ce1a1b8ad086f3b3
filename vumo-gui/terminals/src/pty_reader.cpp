#include "vumo/gui/terminals/pty_reader.hpp"

#include <fmt/format.h>

#include <thread>

#include "vumo/base/utf8.hpp"
#include "vumo/gui/common/workers.hpp"

namespace vumo::gui::terminals {
namespace {

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Collects only the run of letters the printed characters make.
class WordSink final : public TermSink {  // controls add nothing, so they break no run
 public:
  void handle_print(char32_t c) override {
    if (found) return;
    run = is_ascii_letter(c) ? run + 1 : 0;
    found = run >= 3;
  }
  void handle_control(uint8_t) override {}
  void handle_csi(const CsiParams&, std::string_view, bool, char) override {}
  void handle_esc(std::string_view, bool, uint8_t) override {}
  void handle_osc(std::span<const std::string_view>, bool) override {}
  int run = 0;
  bool found = false;
};

std::optional<uint32_t> collect_exit_code(const Shared<std::optional<PtyChild>>& child) {
  for (int i = 0; i < 20; ++i) {
    {
      auto c = child->lock();
      if (c->has_value()) {
        if (auto code = (*c)->try_wait()) return code;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

std::atomic<uint64_t> g_readers{0};

}  // namespace

void push_output_chunk(std::deque<std::string>& chunks, std::string chunk) {
  while (chunks.size() >= kMaxOutputChunks) chunks.pop_front();
  chunks.push_back(std::move(chunk));
}

bool has_visible_words(std::string_view bytes) {
  TermParser parser;
  WordSink sink;
  parser.feed(sink, bytes);
  return sink.found;
}

std::string plain_output_text(std::string_view bytes) {
  const std::string text = base::utf8_lossy(bytes);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\t') {
      out += ' ';
    } else if (c == '\n') {
      out += '\n';
    } else if (c == 0x1B) {
      if (i + 1 >= text.size()) break;
      if (text[i + 1] == '[') {
        size_t j = i + 2;
        while (j < text.size() && !is_ascii_letter(static_cast<unsigned char>(text[j]))) ++j;
        i = j;  // the letter too (or the end)
      } else {
        // the escape and the one character after it
        size_t j = i + 1;
        const unsigned char lead = static_cast<unsigned char>(text[j]);
        const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        i = j + len - 1;
      }
    } else if (c < 0x20) {
      // dropped
    } else {
      out += static_cast<char>(c);
    }
  }
  std::string_view trimmed = base::utf8_trim(out);
  return std::string(base::utf8_cut_chars(trimmed, kFailureOutputChars));
}

void run_pty_reader(ReaderContext ctx) {
  TermParser parser;
  std::string first_output;
  std::string buf(kReadBufferBytes, '\0');
  TerminalShared& sh = ctx.shared;
  while (true) {
    const size_t n = ctx.reader.read(buf.data(), buf.size());
    if (n == 0) break;
    const std::string_view chunk(buf.data(), n);
    if (first_output.size() < kFirstOutputBytes) {
      first_output.append(chunk.substr(0, kFirstOutputBytes - first_output.size()));
    }
    sh.painted->store(true);
    push_output_chunk(*sh.output_chunks->lock(), std::string(chunk));
    std::vector<std::string> replies;
    {
      auto screen = sh.screen->lock();
      parser.feed(*screen, chunk);
      const Instant now = std::chrono::steady_clock::now();
      *sh.last_output_at->lock() = now;
      if (has_visible_words(chunk)) *sh.last_words_at->lock() = now;
      replies.swap(screen->pending_replies);
    }
    if (!replies.empty()) {
      auto writer = sh.writer->lock();
      if (*writer) {
        for (const auto& r : replies) (void)(*writer)->write(r);
        (void)(*writer)->flush();
      }
    }
  }

  sh.alive->store(false);
  const std::optional<uint32_t> code = collect_exit_code(sh.child);
  if (std::chrono::steady_clock::now() - ctx.spawned_at >= kOrderlyRunTime) {
    ctx.events.lifecycle(ctx.agent_id, "exited");
    return;
  }
  common::ExitedImmediately failure;
  if (code) failure.exit_code = static_cast<int32_t>(*code);
  failure.first_output = plain_output_text(first_output);
  ctx.events.pty(ctx.agent_id, failure);
  auto slot = sh.start_failure->lock();
  if (!slot->has_value()) *slot = failure;  // a failure of a later launch wins
}

void start_pty_reader(ReaderContext ctx) {
  const uint64_t n = ++g_readers;
  auto shared_ctx = std::make_shared<ReaderContext>(std::move(ctx));
  common::spawn_worker(fmt::format("gui-pty-{}", n),
                       [shared_ctx](std::stop_token) { run_pty_reader(std::move(*shared_ctx)); });
}

}  // namespace vumo::gui::terminals
