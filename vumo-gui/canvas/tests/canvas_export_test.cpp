// Export and blueprint-save requests over a board world: the error and
// warning lines, the proposed path, the write beside the target and its
// rename, a read-only target left whole, a signed-out save.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "canvas_test_support.hpp"
#include "scoped_env.hpp"
#include "support/stub_control_plane.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/core/swarm_codec.hpp"
#include "vumo/gui/account/blueprints.hpp"
#include "vumo/gui/canvas/export.hpp"
#include "vumo/gui/canvas/receivers.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::canvas {
namespace {

namespace pc = protocol;
namespace fs = std::filesystem;

struct ExportWorld {
  testing::Lines lines;
  ecs::World w;
  fs::path dir = fs::temp_directory_path() / ("canvas-export-" + std::to_string(::getpid()));
  vumo::testing::ScopedEnv env;

  ExportWorld() {
    fs::create_directories(dir);
    env.set("XDG_DOCUMENTS_DIR", dir.string());
    w.insert_resource(CanvasLog{lines.log()});
    w.init_resource<ExportRequest>();
  }
  ~ExportWorld() {
    ::chmod(dir.c_str(), 0700);
    fs::remove_all(dir);
  }
  void agent(const std::string& id, int32_t x) {
    w.spawn(pc::NodeId{id}, pc::NodeName{id + " name"}, pc::GridPos{x, 0}, pc::GridSize{1, 1}, pc::NodeStyle{},
            pc::NodeKindTag{pc::ProtocolNodeKind::Agent});
  }
  void request(bool selection, std::vector<std::string> ids = {}) {
    auto* r = w.get_resource<ExportRequest>();
    r->selected_ids = std::move(ids);
    r->pending = selection;
    process_export_requests(w);
  }
  // Confirms the open field with `path` and waits for the write's line.
  bool save_to(const fs::path& path) {
    w.get_resource<ExportDialog>()->path = path.string();
    const size_t before = lines.count();
    confirm_export(w);
    for (int i = 0; i < 500 && lines.count() == before; ++i) {
      receive_export_writes(w);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines.count() > before;
  }
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(GuiCanvasExport, AnEmptyBoardHasNothingToExport) {
  ExportWorld x;
  x.request(false);
  EXPECT_TRUE(x.lines.has("[export] nothing to export"));
  EXPECT_TRUE(x.w.get_resource<ExportDialog>() == nullptr || !x.w.get_resource<ExportDialog>()->open);
}

TEST(GuiCanvasExport, TheWholeBoardIsWrittenWhereTheOperatorSaysAndReadsBack) {
  ExportWorld x;
  x.agent("a", 0);
  x.agent("b", 2);
  x.agent("c", 4);
  x.w.spawn(pc::WireLink{"a", "b"});
  x.w.spawn(pc::WireLink{"b", "c"});
  // A selection of b alone cuts both wires, said before the field opens.
  x.request(true, {"b"});
  EXPECT_TRUE(x.lines.has("[export] 2 boundary wire(s) cut by the selection"));
  ASSERT_TRUE(x.w.get_resource<ExportDialog>()->open);
  EXPECT_EQ(x.w.get_resource<ExportDialog>()->path, (x.dir / "selection.swarm.toml").string());
  cancel_export(x.w);
  EXPECT_TRUE(x.lines.has("[export] cancelled"));

  x.request(false);
  EXPECT_EQ(x.w.get_resource<ExportDialog>()->path, (x.dir / "swarm.toml").string());
  const fs::path out = x.dir / "typed" / "board.toml";
  fs::create_directories(out.parent_path());
  ASSERT_TRUE(x.save_to(out));
  EXPECT_TRUE(x.lines.has("[export] wrote 3 nodes + 2 wires \u2192 " + out.string()));
  auto file = core::parse_swarm_file(read_all(out), core::SwarmFormat::Toml);
  ASSERT_TRUE(file) << file.error();
  std::set<std::string> ids;
  for (const auto& a : file->agents) ids.insert(a.name);
  EXPECT_EQ(ids, (std::set<std::string>{"a name", "b name", "c name"}));
  EXPECT_EQ(file->wires.size(), 2u);
  for (const auto& e : fs::directory_iterator(out.parent_path()))
    EXPECT_EQ(e.path(), out) << "no temporary file is left beside it";
}

TEST(GuiCanvasExport, AReadOnlyTargetKeepsItsOldText) {
  ExportWorld x;
  x.agent("a", 0);
  const fs::path out = x.dir / "kept.toml";
  std::ofstream(out) << "old";
  ::chmod(out.c_str(), 0444);
  x.request(false);
  ASSERT_TRUE(x.save_to(out));
  EXPECT_TRUE(x.lines.has("[export] write " + out.string() + " failed: "));
  EXPECT_EQ(read_all(out), "old");
  // A folder that refuses new files leaves a writable target whole too.
  ::chmod(out.c_str(), 0644);
  ::chmod(x.dir.c_str(), 0500);
  if (::access(x.dir.c_str(), W_OK) == 0) return;  // a user whom modes do not stop (root)
  x.request(false);
  ASSERT_TRUE(x.save_to(out));
  EXPECT_EQ(read_all(out), "old");
}

TEST(GuiCanvasExport, SavingABlueprintSignedOutTellsThePanel) {
  ExportWorld x;
  x.agent("a", 0);
  x.w.get_resource<ExportRequest>()->selected_ids = {"a"};
  x.w.insert_resource(SaveBlueprintRequest{true});
  process_save_blueprint_requests(x.w);
  EXPECT_FALSE(x.w.get_resource<SaveBlueprintRequest>()->pending);
  EXPECT_EQ(x.w.get_resource<account::BlueprintClient>()->error, "sign in to save blueprints");
  EXPECT_TRUE(x.lines.has("[blueprint] sign in to save blueprints (JAXO menu \u2192 sign in)"));
  EXPECT_EQ(x.w.get_resource<ExportRequest>()->selected_ids, std::vector<std::string>{"a"});
}

TEST(GuiBlueprints, SavingASelectionWithAKeyLikeContextWaitsForTheOperatorsWord) {
  gui::testing::StubControlPlane cp;
  cp.serve_blueprint_store();
  ExportWorld x;
  x.w.init_resource<account::BlueprintClient>().access_token.set("tok-1");
  x.agent("a", 0);
  x.w.spawn(pc::NodeId{"ctx"}, pc::NodeName{"Notes"}, pc::GridPos{2, 0}, pc::GridSize{1, 1}, pc::NodeStyle{},
            pc::NodeKindTag{pc::ProtocolNodeKind::Context}, pc::DocText{"key: sk-ant-api03-abcdefghijklmnopqrstuv"});
  auto save = [&] {
    x.w.get_resource<ExportRequest>()->selected_ids = {"a", "ctx"};
    x.w.insert_resource(SaveBlueprintRequest{true});
    process_save_blueprint_requests(x.w);
  };
  save();
  const std::string message = "these nodes look like they contain a pasted secret value: Notes (context doc)";
  auto* client = x.w.get_resource<account::BlueprintClient>();
  EXPECT_EQ(client->error, message);
  auto* held = x.w.get_resource<BlueprintSaveConfirm>();
  ASSERT_TRUE(held && held->open);
  EXPECT_EQ(held->message, message);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // what is tested is that nothing is sent
  EXPECT_EQ(cp.count("POST", "/blueprints"), 0u);

  // Cancelled, nothing goes; asked again and confirmed, it goes once.
  cancel_blueprint_save(x.w);
  EXPECT_FALSE(x.w.get_resource<BlueprintSaveConfirm>()->open);
  confirm_blueprint_save(x.w);
  save();
  confirm_blueprint_save(x.w);
  for (int i = 0; i < 500 && cp.count("POST", "/blueprints") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(cp.count("POST", "/blueprints"), 1u);
  EXPECT_FALSE(x.w.get_resource<BlueprintSaveConfirm>()->open);
  EXPECT_TRUE(x.lines.has("[blueprint] " + message +
                          " \u2014 nothing was saved; press \u201cexport anyway\u201d to save it as it is"));
  common::workers().stop_and_join(std::chrono::seconds(2));
}

}  // namespace
}  // namespace vumo::gui::canvas
