#include "vumo/gui/terminals/drops.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/gui/common/runtime_dir.hpp"

namespace vumo::gui::terminals {

std::string drop_file_name(std::string_view name, int64_t now_ms) {
  const size_t cut = name.find_last_of("/\\");
  std::string leaf(cut == std::string_view::npos ? name : name.substr(cut + 1));
  for (char& c : leaf) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\') c = '_';
  }
  const size_t dot = leaf.rfind('.');
  const std::string ext = dot == std::string::npos ? "png" : leaf.substr(dot + 1);
  return fmt::format("drop_{}_{}.{}", now_ms, leaf, ext);
}

base::Result<std::filesystem::path> drops_dir() {
  auto runtime = common::private_runtime_dir();
  if (!runtime) return std::move(runtime).take_error();
  return common::ensure_private_dir(*runtime / "drops");
}

base::Result<std::filesystem::path> save_dropped_bytes(const std::filesystem::path& dir, std::string_view name,
                                                       std::string_view bytes, int64_t now_ms) {
  const std::filesystem::path path = dir / drop_file_name(name, now_ms);
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return base::Err("cannot create {}: {}", path.string(), std::strerror(errno));
  if (auto w = base::write_all(fd.get(), bytes); !w) {
    fd.reset();
    ::unlink(path.c_str());
    return base::Err("cannot write {}: {}", path.string(), std::strerror(w.error()));
  }
  if (auto c = fd.close(); !c) {
    ::unlink(path.c_str());
    return base::Err("cannot write {}: {}", path.string(), std::strerror(c.error()));
  }
  return path;
}

std::string dropped_files_text(const std::vector<DroppedFile>& files, const base::Log& log) {
  std::string text;
  for (const DroppedFile& file : files) {
    std::string path;
    if (file.path) {
      path = *file.path;
    } else if (file.bytes) {
      const int64_t now_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      auto dir = drops_dir();
      if (!dir) {
        log.warn("dropped {} not saved: {}", base::debug_quoted(file.name), dir.error());
        continue;
      }
      auto saved = save_dropped_bytes(*dir, file.name, *file.bytes, now_ms);
      if (!saved) {
        log.warn("dropped {} not saved: {}", base::debug_quoted(file.name), saved.error());
        continue;
      }
      path = saved->string();
    } else {
      continue;
    }
    const bool control =
        std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    if (control) {
      log.warn("not typing the dropped path {}: it holds a control character", base::debug_quoted(path));
      continue;
    }
    text += path + " ";
  }
  return text;
}

}  // namespace vumo::gui::terminals
