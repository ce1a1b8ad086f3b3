#include "vumo/engine/board/context_files.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "vumo/core/data_dir.hpp"
#include "vumo/core/private_file.hpp"
#include "vumo/core/ulid.hpp"

namespace vumo::engine::board {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxFileNameBytes = 200;

bool safe_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// The name as it may appear in a log line: printable ASCII kept, every other
// byte as \xNN, at most 80 bytes shown.
std::string printable(std::string_view name) {
  std::string out;
  for (char c : name.substr(0, 80)) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f && c != '\\')
      out.push_back(c);
    else
      out += fmt::format("\\x{:02x}", u);
  }
  if (name.size() > 80) out += "...";
  return out;
}

}  // namespace

base::Result<void> check_node_file_name(std::string_view name) {
  auto refuse = [&](std::string_view why) {
    return base::Err("refusing node id '{}' as a file name: {}", printable(name), why);
  };
  if (name.empty()) return refuse("it is empty");
  if (name.size() > kMaxFileNameBytes) return refuse("it is longer than 200 bytes");
  for (char c : name)
    if (!safe_char(c)) return refuse("only ASCII letters, digits, '-', '_' and '.' are allowed");
  if (name.find("..") != std::string_view::npos) return refuse("it contains \"..\"");
  if (name.front() == '.') return refuse("it starts with a dot");
  return base::Ok();
}

base::Result<fs::path> checked_file_in(const fs::path& folder, std::string_view name, std::string_view extension) {
  VUMO_TRY(check_node_file_name(name));
  fs::path path = folder / (std::string(name) + std::string(extension));
  std::error_code ec1, ec2;
  const fs::path real_folder = fs::weakly_canonical(folder, ec1);
  const fs::path real_path = fs::weakly_canonical(path, ec2);
  if (ec1 || ec2) return base::Err("cannot resolve {}: {}", path.string(), (ec1 ? ec1 : ec2).message());
  // A dangling link is not resolved by weakly_canonical, yet a write would
  // follow it: any link in the file's own place is refused.
  if (real_path.parent_path() != real_folder || fs::is_symlink(fs::symlink_status(path, ec1)))
    return base::Err("refusing {}: it resolves outside {}", path.string(), folder.string());
  return path;
}

std::string read_context_text(BoardStore* store, const std::string& node_id, const LogFn& log) {
  if (store) {
    auto doc = store->read_doc(node_id);
    if (doc) return doc->value_or(std::string());
    log(LogLevel::kError, fmt::format("[engine] doc read for context {} failed ({}) — falling back to the legacy "
                                      "context FILE",
                                      node_id, doc.error()));
  } else {
    log(LogLevel::kWarning, fmt::format("[engine] doc store unavailable — reading context {} from the legacy FILE "
                                        "(DEGRADED; see the store open error logged at start-up)",
                                        node_id));
  }
  if (auto ok = check_node_file_name(node_id); !ok) {
    log(LogLevel::kError, fmt::format("[engine] legacy context read for {} refused: {}", node_id, ok.error()));
    return {};
  }
  auto dir = core::resolve_data_dir();
  if (!dir) return {};
  auto text = core::read_context(*dir, node_id);
  return text ? std::move(*text) : std::string();
}

void write_context_text(BoardStore* store, const ContextWriter& writer, const std::string& node_id,
                        const std::string& text, const std::optional<std::string>& cause_event_id, const LogFn& log) {
  if (store) {
    const std::string corr = core::new_ulid();
    auto digest = store->write_doc(node_id, text, writer.identity, corr, cause_event_id);
    if (!digest) {
      log(LogLevel::kError, fmt::format("[engine] doc write for context {} FAILED ({}) — content lives on in the "
                                        "replicated component but was not persisted",
                                        node_id, digest.error()));
      return;
    }
    if (writer.notify)
      writer.notify(
          DataWriteNotice{node_id, *digest, writer.identity, corr, cause_event_id, std::nullopt, text.size(), false});
    return;
  }
  log(LogLevel::kWarning,
      fmt::format("[engine] doc store unavailable — writing context {} to the legacy FILE (DEGRADED)", node_id));
  auto fail = [&](const std::string& error) {
    log(LogLevel::kError, fmt::format("[engine] context file fallback write for {} failed: {}", node_id, error));
  };
  if (auto ok = check_node_file_name(node_id); !ok) return fail(ok.error());
  auto dir = core::resolve_data_dir();
  if (!dir) return fail(dir.error());
  if (auto w = core::write_context(*dir, node_id, text); !w) fail(w.error());
}

fs::path data_dir_or_cwd() {
  // The same folder the snapshot and config live in, by the one rule.
  auto dir = core::resolve_data_dir();
  return dir ? dir->root : fs::path(".");
}

base::Result<fs::path> module_file_path(const fs::path& dir, std::string_view name) {
  return checked_file_in(dir / "modules", name, ".wasm");
}

base::Result<fs::path> write_module_file(const fs::path& dir, std::string_view name, const base::Bytes& bytes) {
  VUMO_TRY(check_node_file_name(name));
  // Owner-only whatever the umask: a module is the script of a node.
  const fs::path folder = dir / "modules";
  if (auto made = core::ensure_private_folder(folder); !made) return std::move(made).take_error();
  auto path = module_file_path(dir, name);
  if (!path) return path;
  if (auto w = core::write_private_file(*path, base::to_string(bytes)); !w)
    return base::Err("write {}: {}", path->string(), w.error());
  return path;
}

std::string autoload_script_module(BoardStore* store, const std::string& node_id, const LogFn& log) {
  auto path = module_file_path(data_dir_or_cwd(), node_id);
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  base::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  if (!store) return {};
  auto id = store->store_module(bytes);
  if (!id) {
    log(LogLevel::kWarning, fmt::format("[engine] module-autoload {}: {}", node_id, id.error()));
    return {};
  }
  log(LogLevel::kInfo, fmt::format("[engine] MODULE-AUTOLOAD {} <- {} ({} B) sha {}", node_id, path->string(),
                                   bytes.size(), id->substr(0, 12)));
  return *id;
}

}  // namespace vumo::engine::board
