// The programs a cloud body runs, found from the engine's own place rather
// than the folder it was started in, and checked before any body starts: a
// missing program is said once, not found out by every body that dies of it.
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cloud_process.hpp"
#include "vumo/base/setting_env.hpp"
#include "vumo/engine/cloud/cloud_bodies.hpp"

namespace vumo::engine::cloud {

namespace fs = std::filesystem;

namespace {

// What posix_spawnp searches when PATH is unset.
constexpr std::string_view kDefaultPath = "/bin:/usr/bin";

bool is_file_with(const fs::path& p, int access_mode) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), access_mode) == 0;
}

}  // namespace

std::optional<fs::path> own_program_dir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !self.has_parent_path()) return std::nullopt;
  return self.parent_path();
}

ShimProgram shim_program(const std::optional<fs::path>& program_dir) {
  ShimProgram p;
  p.interpreter = base::env_raw("VUMO_SHIM_PYTHON").value_or("python3");
  if (auto script = base::env_raw("VUMO_CLAUDE_SHIM")) {
    p.script = *script;
  } else if (program_dir) {
    p.script = (*program_dir / kShimBesideProgram).lexically_normal().string();
  }
  return p;
}

base::Result<void> check_executable(std::string_view program, const std::optional<std::string>& path_var) {
  if (program.empty()) return base::Err("no program named");
  if (program.find('/') != std::string_view::npos) {
    if (is_file_with(fs::path(program), X_OK)) return base::Ok();
    struct stat st {};
    if (::stat(std::string(program).c_str(), &st) != 0) return base::Err("{} does not exist", program);
    return base::Err("{} is not an executable file", program);
  }
  const std::string_view path = path_var ? std::string_view(*path_var) : kDefaultPath;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view dir = path.substr(start, end - start);
    if (is_file_with(fs::path(dir.empty() ? "." : dir) / program, X_OK)) return base::Ok();
    start = end + 1;
  }
  return base::Err("{} is not on PATH ({})", program, path);
}

base::Result<void> check_shim_program(const ShimProgram& program, const std::optional<std::string>& path_var) {
  if (auto found = check_executable(program.interpreter, path_var); !found) {
    return base::Err("{}; VUMO_SHIM_PYTHON names the interpreter", found.error());
  }
  if (program.script.empty()) {
    return base::Err("the engine's own folder is unknown (/proc/self/exe); VUMO_CLAUDE_SHIM names the shim script");
  }
  if (!is_file_with(fs::path(program.script), R_OK)) {
    return base::Err("the shim script {} is not a readable file; VUMO_CLAUDE_SHIM names another", program.script);
  }
  return base::Ok();
}

void check_body_programs(CloudBodies& bodies, const LogFn& log) {
  bodies.next_check_ms = bodies.now_ms() + kBodyProgramCheckMs;
  auto ready = bodies.spawner->check();
  if (!ready) {
    if (bodies.unavailable != ready.error() && log) {
      log(LogLevel::kError, fmt::format("[engine] CLOUD bodies cannot start: {}", ready.error()));
    }
    bodies.unavailable = ready.error();
  } else if (bodies.unavailable) {
    if (log) log(LogLevel::kInfo, "[engine] CLOUD bodies can start again");
    bodies.unavailable.reset();
  }
}

}  // namespace vumo::engine::cloud
