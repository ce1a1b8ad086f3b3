#include "vumo/gui/hosting/claude_files.hpp"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vumo/base/utf8.hpp"
#include "vumo/gui/common/atomic_file.hpp"

namespace vumo::gui::hosting {
namespace {

using nlohmann::json;

bool is_ascii_alnum(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

}  // namespace

std::pair<fs::path, bool> legacy_workspace_path(const fs::path& path) {
  fs::path out;
  bool replaced = false;
  for (const auto& part : path) {
    if (part == "jaxo") {
      out /= "vumo";
      replaced = true;
    } else {
      out /= part;
    }
  }
  return {out, replaced};
}

std::optional<fs::path> claude_projects_dir(const std::optional<fs::path>& home) {
  if (!home) return std::nullopt;
  return *home / ".claude" / "projects";
}

std::string claude_project_folder_name(const fs::path& workspace) {
  const std::string text = base::utf8_lossy(workspace.string());
  std::string out;
  std::string_view rest = text;
  while (!rest.empty()) {
    // One "-" per character, whatever its encoded length.
    const unsigned char lead = static_cast<unsigned char>(rest.front());
    size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    len = std::min(len, rest.size());
    out += (len == 1 && is_ascii_alnum(lead)) ? static_cast<char>(lead) : '-';
    rest.remove_prefix(len);
  }
  return out;
}

bool folder_has_jsonl(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    if (it->path().extension() == ".jsonl") return true;
  }
  return false;
}

bool has_claude_history(const std::optional<fs::path>& home, const fs::path& working_dir) {
  auto projects = claude_projects_dir(home);
  return projects && folder_has_jsonl(*projects / claude_project_folder_name(working_dir));
}

std::optional<std::string> pre_accept_trust(const fs::path& home, const std::string& working_dir) {
  const fs::path file = home / ".claude.json";
  json doc = json::object();
  std::error_code ec;
  if (fs::exists(file, ec)) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fmt::format("trust: cannot read {}; left alone", file.string());
    std::stringstream text;
    text << in.rdbuf();
    doc = json::parse(text.str(), nullptr, false);
    // The operator's file keeps its content: no entry rather than a rewrite.
    if (doc.is_discarded()) return fmt::format("trust: {} does not parse; left alone", file.string());
  }
  if (!doc.is_object()) return std::nullopt;
  json& projects = doc["projects"];
  if (projects.is_null()) projects = json::object();
  if (!projects.is_object()) return std::nullopt;
  const std::string key = base::utf8_lossy(working_dir);
  json& entry = projects[key];
  if (entry.is_null()) entry = json::object();
  if (!entry.is_object() || entry.contains("hasTrustDialogAccepted")) return std::nullopt;
  entry["hasTrustDialogAccepted"] = true;
  if (auto written = common::atomic_write_file(file, doc.dump(2) + "\n"); !written) {
    return fmt::format("trust: writing {} failed: {}", file.string(), written.error());
  }
  return std::nullopt;
}

std::optional<std::string> migrate_history(const std::optional<fs::path>& home, const fs::path& working_dir) {
  auto [legacy, replaced] = legacy_workspace_path(working_dir);
  auto projects = claude_projects_dir(home);
  if (!replaced || !projects) return std::nullopt;
  const fs::path fresh = *projects / claude_project_folder_name(working_dir);
  const fs::path old = *projects / claude_project_folder_name(legacy);
  if (!folder_has_jsonl(old)) return std::nullopt;
  if (folder_has_jsonl(fresh)) {
    return fmt::format(
        "history.migrate skipped: BOTH {} and {} hold transcripts \u2014 leaving both, resuming the new one",
        old.string(), fresh.string());
  }
  std::error_code ec;
  if (fs::exists(fresh, ec)) {
    fs::remove(fresh, ec);
    if (ec) {
      return fmt::format("history.migrate blocked: {} exists and is not empty ({}) \u2014 booting fresh, {} untouched",
                         fresh.string(), ec.message(), old.string());
    }
  }
  fs::rename(old, fresh, ec);
  if (ec) {
    return fmt::format("history.migrate failed from={} to={} err={} \u2014 booting fresh, nothing moved", old.string(),
                       fresh.string(), ec.message());
  }
  return fmt::format("history.migrated from={} to={}", old.string(), fresh.string());
}

std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return fs::path(pw->pw_dir);
  return std::nullopt;
}

}  // namespace vumo::gui::hosting
