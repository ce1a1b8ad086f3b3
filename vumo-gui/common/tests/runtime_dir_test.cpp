#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "scoped_env.hpp"
#include "vumo/gui/common/runtime_dir.hpp"

namespace vumo::gui::common {
namespace {

TEST(GuiRuntimeDir, IsCreatedPrivateAndRefusedWhenShared) {
  vumo::testing::TempDir tmp;
  vumo::testing::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", tmp.path().string());
  EXPECT_EQ(private_runtime_path(), tmp.path() / "jaxo");
  auto dir = private_runtime_dir();
  ASSERT_TRUE(dir) << dir.error();
  struct stat st {};
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(private_runtime_dir());  // again: the same folder passes

  ::chmod(dir->c_str(), 0755);
  auto open = private_runtime_dir();
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error(), "refusing " + dir->string() + ": not private");

  const auto link = tmp.path() / "link";
  ::symlink(dir->c_str(), link.c_str());
  ::chmod(dir->c_str(), 0700);
  EXPECT_FALSE(ensure_private_dir(link));  // a link is not a real folder

  env.unset("XDG_RUNTIME_DIR");
  EXPECT_EQ(private_runtime_path().string(), "/tmp/jaxo-" + std::to_string(::getuid()));
}

}  // namespace
}  // namespace vumo::gui::common
