// libFuzzer target: what a local program writes to the client's engine.sock.
// The bytes go through a real connection of the relay (a socket pair), and
// what comes back must be what answering each complete line on its own
// gives, in order, with "ERR request too large" in place of an over-long
// line and nothing after it. Every answer is an "OK" or "ERR" reply ending
// in a line break.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "vumo/gui/hosting/socket_relay.hpp"

namespace {

using namespace vumo::gui::hosting;
using vumo::fuzz::check;

constexpr size_t kMaxLine = 1024;

RelayHub& hub() {
  static RelayHub h = [] {
    RelayHub made = make_relay_hub(nullptr);
    made.shared.fresh_id = [] { return std::string("fz01"); };
    made.shared.agents->publish({{"a1", "Planner", "Idle"}, {"a2", "Coder", "Active"}});
    made.shared.results->publish({{"s1", "done", 3, true}, {"s2", "", 0, false}});
    return made;
  }();
  return h;
}

// What the relay owes the bytes, answered line by line without a socket.
std::string expected_replies(std::string_view bytes) {
  std::string out;
  for (;;) {
    const size_t nl = bytes.find('\n');
    const std::string_view line = bytes.substr(0, nl);
    if (line.size() > kMaxLine) return out + "ERR request too large\n";
    if (nl == std::string_view::npos) return out;
    if (auto answer = answer_relay_line(line, hub().shared)) {
      check(answer->starts_with("OK") || answer->starts_with("ERR"), "a reply says OK or ERR", *answer);
      check(answer->ends_with("\n"), "a reply ends its line", *answer);
      out += *answer;
    }
    bytes.remove_prefix(nl + 1);
  }
}

std::string served_replies(std::string_view bytes) {
  int ends[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0, "a socket pair opens");
  vumo::base::UniqueFd client(ends[0]);
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(client.get(), bytes.data() + at, bytes.size() - at);
    check(n > 0, "the request fits the socket's buffer");
    at += static_cast<size_t>(n);
  }
  ::shutdown(client.get(), SHUT_WR);
  RelayLimits limits;
  limits.max_line = kMaxLine;
  limits.read_deadline = std::chrono::milliseconds(2000);
  serve_relay_connection(vumo::base::UniqueFd(ends[1]), hub().shared, limits, {});
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(client.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string want = expected_replies(bytes);
  const std::string got = served_replies(bytes);
  check(got == want, "a connection answers what its lines answer alone", got.substr(0, 300));
  (void)hub().rx.drain();
  return 0;
}
