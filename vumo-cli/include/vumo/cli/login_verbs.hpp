#pragma once
// Where the client points and who it is to the control plane: login and
// logout (the data directory's cli-target.toml), sso login and sso logout
// (cli-control.toml).
//
// sso login is a native-app sign-in over a loopback redirect: the browser is
// sent to the control plane with a one-time `state` and a PKCE S256
// challenge, and the control plane hands a one-time code back to
// http://127.0.0.1:{port}/cb. The code is only exchanged when the callback
// carries our state, and only together with the verifier, so a code caught
// by another program on this machine is worth nothing to it.
//
// Promises: both files are written owner-only (0600) through a temporary
// file and a rename; the access token is never printed, only its masked
// start; a login URL that is plain http to a host off this machine is
// refused and nothing is stored.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/base/unique_fd.hpp"
#include "vumo/cli/console.hpp"

namespace vumo::cli {

int run_login_command(Cli& cli, const std::vector<std::string>& words);
int run_logout_command(Cli& cli, const std::vector<std::string>& words);
int run_sso_command(Cli& cli, const std::vector<std::string>& words);

// A PKCE pair: a random verifier and its S256 challenge (base64url of the
// verifier's SHA-256, unpadded).
struct Pkce {
  std::string verifier, challenge;
};
Pkce make_pkce();
std::string pkce_challenge(std::string_view verifier);

// What one request line ("GET /cb?code=…&state=… HTTP/1.1") says. `code` is
// the first query piece "code=" with something after it, not decoded;
// `state` the first "state=" piece.
struct CallbackRequest {
  bool is_callback = false;  // the path is exactly /cb
  std::optional<std::string> code, state;
};
CallbackRequest parse_callback_line(std::string_view request_line);

// The one-shot loopback listener of sso login, on 127.0.0.1 and a port the
// system picks.
class CallbackListener {
 public:
  static base::Result<CallbackListener> open();
  int port() const { return port_; }

  struct Callback {
    base::UniqueFd connection;  // left open for the caller's answer
    CallbackRequest request;
  };
  // Waits for the first request to /cb until `deadline`. Any other request is
  // answered 404 and the wait goes on; a connection that says nothing within
  // a few seconds is dropped. Nothing at the deadline: nullopt.
  std::optional<Callback> wait(std::chrono::steady_clock::time_point deadline);

 private:
  explicit CallbackListener(base::UniqueFd fd, int port) : fd_(std::move(fd)), port_(port) {}
  base::UniqueFd fd_;
  int port_ = 0;
};

// Writes a complete HTML answer and closes the writing side.
void answer_page(int fd, int status, std::string_view page);

}  // namespace vumo::cli
