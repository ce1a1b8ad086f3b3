#include "vumo/gui/files/swarm_listing.hpp"

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/core/private_file.hpp"

namespace vumo::gui::files {
namespace {

std::vector<SwarmListingEntry> seeded() { return {SwarmListingEntry{"local", true, std::nullopt, std::nullopt}}; }

}  // namespace

base::Result<std::vector<SwarmListingEntry>> parse_swarm_listing(std::string_view text) {
  auto reg = parse_swarm_registry(text);
  if (!reg) return std::move(reg).take_error();
  std::vector<SwarmListingEntry> out;
  for (auto& s : reg->swarm) {
    out.push_back(
        SwarmListingEntry{std::move(s.name), s.kind == SwarmKind::Local, std::move(s.url), std::move(s.data_dir)});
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
