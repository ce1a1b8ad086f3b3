// vumo-relay-probe: dials the media relay as a desktop client would and
// reports what it sees, one line per event on standard output:
//   cert <sha256>, admitted, announce <path>, received <n> <path>,
//   refused <path>, closed <code> <reason>
// Exit status: 0 when it did what it was asked, 1 otherwise, 2 when the
// relay's certificate does not match --pin.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "vumo/media/comms_id.hpp"
#include "vumo/media/relay_client.hpp"
#include "vumo/base/log.hpp"

namespace {

using namespace vumo::media;
namespace asio = boost::asio;

struct Args {
  std::string url;
  std::optional<std::string> pin;
  std::optional<std::string> publish;
  int frames = 100;
  int interval_ms = 5;
  int delay_ms = 0;
  bool subscribe = false;
  std::optional<int> expect;
  bool idle = false;
  bool hold = false;
  int timeout_s = 20;
};

const char kUsage[] =
    "usage: vumo-relay-probe --url URL [--pin HEX] [--publish PATH [--frames N] [--interval-ms MS] [--delay-ms MS]]\n"
    "                        [--subscribe [--expect N]] [--idle] [--hold] [--timeout S]\n";

std::optional<Args> parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    auto number = [&](int& out) {
      const char* v = value();
      if (!v) return false;
      char* end = nullptr;
      const long n = std::strtol(v, &end, 10);
      if (*end || n < 0 || n > 1'000'000) return false;
      out = static_cast<int>(n);
      return true;
    };
    if (arg == "--url") {
      const char* v = value();
      if (!v) return std::nullopt;
      a.url = v;
    } else if (arg == "--pin") {
      const char* v = value();
      if (!v) return std::nullopt;
      a.pin = v;
    } else if (arg == "--publish") {
      const char* v = value();
      if (!v) return std::nullopt;
      a.publish = v;
    } else if (arg == "--frames") {
      if (!number(a.frames)) return std::nullopt;
    } else if (arg == "--interval-ms") {
      if (!number(a.interval_ms)) return std::nullopt;
    } else if (arg == "--delay-ms") {
      if (!number(a.delay_ms)) return std::nullopt;
    } else if (arg == "--subscribe") {
      a.subscribe = true;
    } else if (arg == "--expect") {
      int n = 0;
      if (!number(n)) return std::nullopt;
      a.expect = n;
    } else if (arg == "--idle") {
      a.idle = true;
    } else if (arg == "--hold") {
      a.hold = true;
    } else if (arg == "--timeout") {
      if (!number(a.timeout_s)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (a.url.empty()) return std::nullopt;
  return a;
}

class Probe {
 public:
  Probe(asio::io_context& io, Args args)
      : io_(io), args_(std::move(args)), pace_(io), deadline_(io), client_(io, options(), events()) {}

  int run() {
    if (auto started = client_.start(); !started) {
      vumo::base::write_stdout_line("error " + started.error());
      return 1;
    }
    deadline_.expires_after(std::chrono::seconds(args_.timeout_s));
    deadline_.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      on_timeout();
    });
    io_.run();
    return status_.value_or(1);
  }

 private:
  RelayClientOptions options() {
    RelayClientOptions o;
    o.url = args_.url;
    o.pin = args_.pin;
    o.send_request = !args_.idle;
    return o;
  }

  RelayClientEvents events() {
    RelayClientEvents e;
    e.cert = [](const std::string& sha) { vumo::base::write_stdout_line("cert " + sha); };
    e.admitted = [this](const std::string&, const std::string&) {
      vumo::base::write_stdout_line("admitted");
      if (args_.publish) client_.send_line("publish " + *args_.publish);
      if (!args_.publish && !args_.subscribe) task_done();
    };
    e.line = [this](const std::string& verb, const std::string& path) { on_line(verb, path); };
    e.frame = [this](const GroupHeader& g, const Frame&) {
      const int n = ++received_[g.path];
      if (args_.expect && n == *args_.expect) {
        vumo::base::write_stdout_line("received " + std::to_string(n) + " " + g.path);
        task_done();
      }
    };
    e.closed = [this](const RelayClose& c) {
      vumo::base::write_stdout_line("closed " + std::to_string(c.code) + " " + c.reason);
      if (client_.pin_mismatch()) {
        finish(2);
      } else if (args_.idle || (done_ && args_.hold && c.application && c.code == 0)) {
        finish(0);
      } else {
        finish(done_ && !args_.hold ? 0 : 1);
      }
    };
    return e;
  }

  void on_line(const std::string& verb, const std::string& path) {
    if (verb == "refused") {
      vumo::base::write_stdout_line("refused " + path);
      failed_ = true;
      if (args_.publish && path == *args_.publish) end(1);
    } else if (verb == "announce") {
      vumo::base::write_stdout_line("announce " + path);
      if (args_.subscribe) client_.send_line("subscribe " + path);
    } else if (verb == "unannounce") {
      if (args_.subscribe && !args_.expect && reported_.insert(path).second) {
        vumo::base::write_stdout_line("received " + std::to_string(received_[path]) + " " + path);
      }
    } else if (verb == "published" && args_.publish && path == *args_.publish) {
      pace_.expires_after(std::chrono::milliseconds(args_.delay_ms));
      pace_.async_wait([this](boost::system::error_code ec) {
        if (!ec) send_next();
      });
    }
  }

  void send_next() {
    if (sent_ >= args_.frames) {
      client_.send_line("unpublish " + *args_.publish);
      wait_drained();
      return;
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ts = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    client_.send_group(GroupHeader{*args_.publish, std::string(kAudioTrackName), static_cast<uint64_t>(sent_)},
                       {Frame{ts, std::string(160, static_cast<char>('a' + sent_ % 26))}});
    ++sent_;
    pace_.expires_after(std::chrono::milliseconds(args_.interval_ms));
    pace_.async_wait([this](boost::system::error_code ec) {
      if (!ec) send_next();
    });
  }

  // The frames are only delivered once the relay acknowledged them.
  void wait_drained() {
    if (client_.drained()) {
      task_done();
      return;
    }
    pace_.expires_after(std::chrono::milliseconds(10));
    pace_.async_wait([this](boost::system::error_code ec) {
      if (!ec) wait_drained();
    });
  }

  void task_done() {
    if (done_) return;
    done_ = true;
    if (!args_.hold) end(failed_ ? 1 : 0);
  }

  void on_timeout() {
    if (args_.subscribe && !args_.expect && !failed_) {
      for (const auto& [path, n] : received_) {
        if (reported_.insert(path).second) vumo::base::write_stdout_line("received " + std::to_string(n) + " " + path);
      }
      end(0);
      return;
    }
    vumo::base::write_stdout_line("timeout");
    end(done_ && args_.hold ? 0 : 1);
  }

  void end(int status) {
    if (status_) return;
    status_ = status;
    client_.close("bye");
    finish(status);
  }

  void finish(int status) {
    if (!status_) status_ = status;
    pace_.cancel();
    deadline_.cancel();
    io_.stop();
  }

  asio::io_context& io_;
  Args args_;
  asio::steady_timer pace_;
  asio::steady_timer deadline_;
  RelayClient client_;
  std::map<std::string, int> received_;
  std::set<std::string> reported_;
  std::optional<int> status_;
  int sent_ = 0;
  bool done_ = false;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  auto args = parse(argc, argv);
  if (!args) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  asio::io_context io(1);
  Probe probe(io, std::move(*args));
  return probe.run();
}
