#pragma once
// The break-glass recovery socket: `breakglass.sock` in the data directory,
// owner-only. A local peer running as the engine's own user sends one line
// ("auth-reset" or "ping") and gets one reply line; an auth reset clears every
// in-memory session and wipes the durable users, sessions and principal
// epochs, so the next sign-up becomes the first user again.
//
// The listener serves one connection at a time on its own thread
// ("vumo-breakglass"). A connection that sends nothing within a second, takes
// longer than the whole-request deadline or sends a line longer than the cap
// is closed without a reply, so idle or stuck clients cannot keep recovery out
// for long.
//
// A socket file that still answers belongs to a running engine and is never
// touched; one that refuses connections was left by an engine that died and
// is replaced. The listener stops (and its thread is joined) when it is
// stopped or destroyed; destroying it also removes its socket file, unless
// another engine has bound that path since.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "vumo/base/channel.hpp"
#include "vumo/base/result.hpp"
#include "vumo/base/unique_fd.hpp"

namespace vumo::engine::startup {

inline constexpr std::string_view kBreakglassSocketName = "breakglass.sock";

// What an auth reset touches, handed over by whoever starts the listener.
struct BreakglassHooks {
  // Clears every in-memory session, mint and epoch of the principal registry.
  std::function<void()> clear_all_sessions;
  // Deletes every row of the users, sessions and principal-epoch tables and
  // waits for the result. Empty when the store did not open.
  std::function<base::Result<void>()> wipe_auth_tables;
};

struct BreakglassOptions {
  // Whole-request deadline: from accept to the end of the request line.
  std::chrono::milliseconds read_timeout{5000};
  // How long a new connection may stay silent before its first byte.
  std::chrono::milliseconds first_byte_timeout{1000};
  // Longest request line accepted, without its "\n".
  size_t max_line_bytes = 8192;
  // Only peers running under this uid are served; unset means the engine's
  // effective uid.
  std::optional<uid_t> allowed_uid;
};

struct AuthResetOutcome {
  bool ok = false;
  std::string message;
};

// Clears the in-memory sessions first, then wipes the durable tables when a
// store is there, writes "[VUMO] BREAK-GLASS FIRED — {}" to standard error and
// sends the message to the world (a dropped receiver is ignored).
AuthResetOutcome auth_reset(const BreakglassHooks& hooks, const base::Sender<std::string>& notices);

// The reply line (without "\n") to one raw request line.
std::string answer_breakglass_request(std::string_view line, const BreakglassHooks& hooks,
                                      const base::Sender<std::string>& notices);

// A bound, listening break-glass socket with its serving thread.
class BreakglassListener {
 public:
  BreakglassListener(BreakglassListener&&) noexcept;
  BreakglassListener& operator=(BreakglassListener&&) noexcept;
  // stop(), then removes the socket file if it is still this listener's and
  // closes the socket.
  ~BreakglassListener();

  const std::string& path() const { return path_; }
  // Stops serving: wakes the thread (a request being served is cut off),
  // joins it and lets the hooks go (and with them any store they hold). The
  // socket stays bound until destruction, so no other engine takes the path
  // meanwhile; connections made in between are closed unanswered.
  void stop();

  struct State;

 private:
  friend base::Result<BreakglassListener> start_breakglass_listener(const std::filesystem::path&, BreakglassHooks,
                                                                    base::Sender<std::string>, BreakglassOptions);
  BreakglassListener(std::string path, std::shared_ptr<State> state, std::thread thread);
  void remove_socket_file();

  std::string path_;
  std::shared_ptr<State> state_;
  std::thread thread_;
  // The listening socket once the thread is gone.
  base::UniqueFd bound_;
  // The socket file as bound, to tell it from one someone else made.
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Binds and listens at `data_dir`/breakglass.sock (mode 0600 from creation
// on) and starts the "vumo-breakglass" thread. A socket file already there is
// tried first: if it answers, another engine runs and the result is
// "bind {path}: Address already in use"; if not, it is removed.
// Errors: "bind {path}: {cause}", "chmod 0600 {path}: {cause}",
// "spawn breakglass thread: {cause}"; on error no thread runs.
base::Result<BreakglassListener> start_breakglass_listener(const std::filesystem::path& data_dir, BreakglassHooks hooks,
                                                           base::Sender<std::string> notices,
                                                           BreakglassOptions options = {});

}  // namespace vumo::engine::startup
