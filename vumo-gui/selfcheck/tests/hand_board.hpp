#pragma once
// A board made by hand for the drivers: a link entity stands in for the
// engine link (commands sent on it go nowhere; messages put into its inbox
// arrive as the link would deliver them), and the board's components are
// written directly, as replication would.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vumo/ecs/app.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/replication/messages.hpp"

namespace vumo::gui::selfcheck {

struct HandBoard {
  // The exit the run would end with: an error wins over success.
  struct ExitSeen {
    std::optional<int> code;
  };
  static void record_exit(ecs::World& world, ecs::EventReader<ecs::AppExit> exits) {
    auto& seen = world.init_resource<ExitSeen>();
    for (const ecs::AppExit& e : exits.read()) {
      if (!seen.code || *seen.code == 0) seen.code = e.code;
    }
  }

  ecs::App app;
  ecs::Entity link;

  HandBoard() {
    link = app.world().spawn(net::LinkClientConn{}, replication::MessageInbox{});
    app.add_system(ecs::Last, "record_exit", record_exit);
  }
  std::optional<int> exit_code() {
    const auto* seen = app.world().get_resource<ExitSeen>();
    return seen != nullptr ? seen->code : std::nullopt;
  }
  // One frame; what it printed on standard output.
  std::string frame() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    app.update();
    (void)::testing::internal::GetCapturedStderr();
    return ::testing::internal::GetCapturedStdout();
  }
};

}  // namespace vumo::gui::selfcheck
