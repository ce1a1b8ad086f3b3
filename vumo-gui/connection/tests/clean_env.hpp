#pragma once
// The connection tests' environment: none of the variables a developer's
// shell may carry into a connection, and a data folder of the test's own.

#include "scoped_env.hpp"

namespace vumo::gui::connection {

struct CleanEnv {
  CleanEnv() {
    for (const char* v : {"VUMO_API_KEY", "VUMO_SESSION_TOKEN", "VUMO_CONNECT_URL", "VUMO_ENGINE_BIND",
                          "VUMO_ENGINE_URL", "VUMO_DATA_DIR", "VUMO_WEBHOOK_BIND", "VUMO_ENGINE_BIN"}) {
      env.unset(v);
    }
    env.set("JAXO_DATA_DIR", (dir.path() / "data").string());
    env.set("VUMO_SWARMS_FILE", (dir.path() / "swarms.toml").string());
  }
  vumo::testing::ScopedEnv env;
  vumo::testing::TempDir dir;
};

}  // namespace vumo::gui::connection
