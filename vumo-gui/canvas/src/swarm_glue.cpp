#include "vumo/gui/canvas/swarm_glue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vumo/base/unique_fd.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/core/swarm_codec.hpp"

namespace vumo::gui::canvas {
namespace {

std::optional<protocol::SwarmFile> with_agents(base::Result<protocol::SwarmFile> parsed) {
  if (!parsed || parsed->agents.empty()) return std::nullopt;
  return std::move(*parsed);
}

files::SelectionSwarm build(const BoardCopy& board, std::span<const std::string> ids) {
  return files::build_selection_swarm(board.snapshot, ids, board.docs);
}

SwarmText summary(const files::SelectionSwarm& sel, std::string text) {
  auto clean = files::check_export_secrets(sel, false);
  return SwarmText{std::move(text),       sel.file.agents.size(),
                   sel.file.wires.size(), sel.cut_wires,
                   sel.secret_suspects,   clean ? std::nullopt : std::optional<std::string>(clean.error())};
}

}  // namespace

std::optional<SwarmText> selection_swarm_text(const BoardCopy& board, std::span<const std::string> ids) {
  auto sel = build(board, ids);
  if (sel.file.agents.empty()) return std::nullopt;
  auto text = core::serialize_swarm_file(sel.file, core::SwarmFormat::Json);
  if (!text) return std::nullopt;
  return summary(sel, std::move(*text));
}

base::Result<SwarmText> export_swarm_text(const BoardCopy& board, std::span<const std::string> ids,
                                          bool selection_only) {
  std::vector<std::string> all;
  if (!selection_only) {
    // Only agent records are ever selected: their ids are every node's.
    for (const auto& a : board.snapshot.agents) all.push_back(a.id);
    ids = all;
  }
  auto sel = build(board, ids);
  if (sel.file.agents.empty()) return base::Err("nothing to export");
  auto text = core::serialize_swarm_file(sel.file, core::SwarmFormat::Toml);
  if (!text) return base::Err(text.error());
  return summary(sel, std::move(*text));
}

std::optional<protocol::SwarmFile> parse_pasted_swarm(std::string_view text) {
  if (text.size() > kPasteCapBytes) return std::nullopt;
  return with_agents(core::parse_swarm_file_any(text));
}

DroppedItem classify_dropped_file(std::string_view name, std::string_view bytes) {
  if (bytes.size() <= kDropCapBytes && base::utf8_valid(bytes)) {
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
      if (auto format = core::swarm_format_from_extension(name.substr(dot + 1))) {
        if (auto file = with_agents(core::parse_swarm_file(bytes, *format))) return std::move(*file);
      }
    }
    if (auto file = with_agents(core::parse_swarm_file_any(bytes))) return std::move(*file);
  }
  if (auto described = terminals::describe_dropped_file(name, bytes)) return std::move(*described);
  return std::monostate{};
}

base::Result<std::string, DropReadError> read_dropped_file(const std::filesystem::path& path, size_t cap) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return DropReadError{std::strerror(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return DropReadError{std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return DropReadError{"not a regular file"};
  if (static_cast<uintmax_t>(st.st_size) > cap) return DropReadError{"", true, static_cast<uintmax_t>(st.st_size)};
  // One byte past the cap tells a file that grew since fstat.
  std::string out(cap + 1, '\0');
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return DropReadError{std::strerror(errno)};
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > cap) return DropReadError{"", true, got};
  out.resize(got);
  return out;
}

std::string stamp_json(const protocol::SwarmFile& file) {
  auto text = core::serialize_swarm_file(file, core::SwarmFormat::Json);
  return text ? std::move(*text) : std::string();
}

}  // namespace vumo::gui::canvas
