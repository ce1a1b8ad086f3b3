#include "vumo/gui/files/swarm_listing.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/core/data_dir.hpp"
#include "vumo/core/private_file.hpp"
#include "vumo/core/record.hpp"

namespace vumo::gui::files {
namespace {

struct ListedSwarm {
  std::string name;
  std::string kind;
  std::optional<std::string> url;
  std::optional<std::string> data_dir;
};
VUMO_FIELDS_OF(ListedSwarm, r, v("name", r.name); v("kind", r.kind); v("url", r.url); v("data_dir", r.data_dir);)

struct ListedRegistry {
  std::vector<ListedSwarm> swarm;
};
VUMO_FIELDS_OF(ListedRegistry, r, v("swarm", r.swarm, fields::defaulted());)

std::vector<SwarmListingEntry> seeded() { return {SwarmListingEntry{"local", true, std::nullopt, std::nullopt}}; }

}  // namespace

std::filesystem::path swarms_file_path() {
  if (const char* v = std::getenv("VUMO_SWARMS_FILE")) return v;
  auto dir = core::resolve_data_dir();
  return dir ? dir->root / "swarms.toml" : std::filesystem::path("swarms.toml");
}

base::Result<std::vector<SwarmListingEntry>> parse_swarm_listing(std::string_view text) {
  auto reg = core::parse_toml_record<ListedRegistry>(text);
  if (!reg) return std::move(reg).take_error();
  std::vector<SwarmListingEntry> out;
  for (auto& s : reg->swarm) {
    if (s.kind != "local" && s.kind != "remote") {
      return base::Err("unknown variant `{}`, expected `local` or `remote`", s.kind);
    }
    out.push_back(SwarmListingEntry{std::move(s.name), s.kind == "local", std::move(s.url), std::move(s.data_dir)});
  }
  return out;
}

std::vector<SwarmListingEntry> read_swarm_listing() {
  auto text = core::read_text_file(swarms_file_path());
  if (!text || !base::utf8_valid(*text)) return seeded();
  auto entries = parse_swarm_listing(*text);
  if (!entries || entries->empty()) return seeded();
  return std::move(*entries);
}

std::string swarm_listing_text(const std::vector<SwarmListingEntry>& entries) {
  std::string out = fmt::format("[SWARMS] {} entries\n", entries.size());
  for (const auto& e : entries) {
    out += fmt::format("[SWARMS] name={} kind={} url={} data_dir={}\n", e.name, e.local ? "LOCAL" : "REMOTE",
                       e.url.value_or("-"), e.data_dir.value_or("-"));
  }
  out += "[SWARMS] OK\n";
  return out;
}

}  // namespace vumo::gui::files
