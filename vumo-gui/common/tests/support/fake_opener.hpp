#pragma once
// A stand-in xdg-open first on PATH for the tests of what the client opens
// in the browser: it writes its argument count, its arguments and its
// environment, one a line, to `record`. Secrets are put in the test's
// environment, so a check can tell none reached the opener.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "file_text.hpp"
#include "scoped_env.hpp"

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
  // How many times the opener ran, once `expected` runs have written their
  // whole record or 2 s passed (for none expected: after 200 ms).
  size_t runs(size_t expected) const {
    const int polls = expected == 0 ? 10 : 100;
    for (int i = 0; i < polls && (expected == 0 || count("LANG=") < expected); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return count("argc=");
  }

 private:
  size_t count(const std::string& what) const {
    const std::string t = text();
    size_t n = 0;
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
    return n;
  }
};

}  // namespace vumo::gui::testing
