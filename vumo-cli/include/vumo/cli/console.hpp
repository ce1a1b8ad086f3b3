#pragma once
// Where a verb's words go, and how a verb ends.
//
//   Cli cli{io, program_name(argv0)};
//   if (bad) return cli.fail(kExitUsage, {"usage: vumo-cli auth reset --yes"});
//   cli.io.out_line("ok");
//
// Requested data goes to standard output and every diagnostic to standard
// error. A Console either writes to the process's streams or keeps both texts
// for a test to read. A verb that must end the process returns Exit through
// its Step result instead of calling exit(), so its callers (and the tests)
// see the code; only main turns it into the process's status.

#include <chrono>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"

namespace vumo::cli {

// The exit codes of every verb, so that a script (or an agent reading its
// own terminal) can tell a mistyped command line from a refusal or a missing
// node whichever verb it ran. A refusal is 3 on every road: a 401 or 403
// reply, the client failing closed on a refused agent token before the verb
// runs, no access wire, not signed in.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,   // anything else: unreachable, an error reply, a failed run
  kExitUsage = 2,     // the command line itself is wrong (unknown command too)
  kExitNoAccess = 3,  // refused: a 401/403 reply, a refused credential (also when
                      // the client fails closed on it), no access wire, not signed in;
                      // also a `msg --wait` whose message is still queued
  kExitNotFound = 4,  // no such node, key, agent, secret, swarm or route;
                      // also a `msg --wait` whose delivery failed
};

// The code of an error status from the engine or the control plane.
ExitCode exit_for_status(long status);

// The process is to end with `code`; everything it had to say is said.
struct Exit {
  int code = 0;
};

template <class T>
using Step = base::Result<T, Exit>;

class Console {
 public:
  // Writes through to stdout and stderr.
  static Console standard() { return Console(false); }
  // Keeps what is written, for tests.
  static Console captured() { return Console(true); }

  void out(std::string_view text);
  void err(std::string_view text);
  void out_line(std::string_view text);
  void err_line(std::string_view text);

  const std::string& out_text() const { return out_; }
  const std::string& err_text() const { return err_; }

  // Everything on standard input, as bytes; the error is the system's text.
  // A captured console reads what set_input gave it (nothing: empty).
  base::Result<std::string> read_input();
  void set_input(std::string bytes) { in_ = std::move(bytes); }
  // One line of standard input without its line break, read byte by byte so
  // that nothing after it is taken; empty at the end of input. A captured
  // console takes it from what set_input gave it.
  base::Result<std::string> read_line();
  // Hands written output to the terminal (or pipe) now, before a wait.
  void flush();

  // A pause between polls. A captured console only counts it, so a test of
  // a waiting verb does not wait.
  void pause(std::chrono::milliseconds length);
  int pauses() const { return pauses_; }

 private:
  explicit Console(bool capture) : capture_(capture) {}
  bool capture_;
  std::string out_, err_, in_;
  int pauses_ = 0;
};

// One invocation: its console and the name it was invoked under.
struct Cli {
  Console& io;
  std::string program = "vumo-cli";

  // `text` with "vumo-cli" renamed when invoked as "jaxo".
  std::string named(std::string_view text) const;
  // Prints each line (through named()) to standard error and gives Exit{code}.
  Exit fail(ExitCode code, std::initializer_list<std::string_view> lines);
};

}  // namespace vumo::cli
