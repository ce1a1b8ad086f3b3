#pragma once
// A stand-in xdg-open first on PATH for the tests of what the client opens
// in the browser: it writes its argument count, its arguments and its
// environment, one a line, to `record`. Secrets are put in the test's
// environment, so a check can tell none reached the opener.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "file_text.hpp"
#include "scoped_env.hpp"
#include "wait_until.hpp"

namespace vumo::gui::testing {

struct FakeOpener {
  vumo::testing::TempDir bin;
  std::filesystem::path record = bin.path() / "record";
  vumo::testing::ScopedEnv env;
  FakeOpener() {
    std::ofstream(bin.path() / "xdg-open")
        << "#!/bin/sh\n{ echo \"argc=$#\"; for a in \"$@\"; do echo \"arg=$a\"; done; "
           "env; } >> '"
        << record.string() << "'\n";
    ::chmod((bin.path() / "xdg-open").c_str(), 0755);
    env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
    for (const char* secret : {"VUMO_API_KEY", "VUMO_SESSION_TOKEN", "VUMO_CONTROL_JWT", "VUMO_NETCODE_KEY",
                               "JAXO_ACCESS_TOKEN", "VUMO_STT_API_KEY", "OPENAI_API_KEY"}) {
      env.set(secret, "secret-value-of-" + std::string(secret));
    }
    env.set("LANG", "C.UTF-8");
  }
  std::string text() const { return vumo::testing::read_text_file(record).value_or(""); }
  // Whether no opener started from here runs any more: every one of them
  // has written its whole record. An open hands its page over before it
  // returns, so once the opens asked for have returned, this is all there
  // will be.
  bool settled(std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    return vumo::testing::wait_until([&] { return !running(); }, bound);
  }
  // How many times the opener ran, once `expected` runs have written their
  // whole record (or 10 s passed) and no other still runs.
  size_t runs(size_t expected) const {
    (void)vumo::testing::wait_until([&] { return count("LANG=") >= expected && !running(); });
    return count("argc=");
  }

 private:
  // Whether a process runs this opener: its command line names the script
  // (a finished one waiting to be reaped has none).
  bool running() const {
    const std::string script = (bin.path() / "xdg-open").string();
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      std::ifstream in(it->path() / "cmdline", std::ios::binary);
      const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmdline.find(script) != std::string::npos) return true;
    }
    return false;
  }
  size_t count(const std::string& what) const {
    const std::string t = text();
    size_t n = 0;
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
    return n;
  }
};

}  // namespace vumo::gui::testing
