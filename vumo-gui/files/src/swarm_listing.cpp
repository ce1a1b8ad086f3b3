#include "vumo/gui/files/swarm_listing.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/core/private_file.hpp"

namespace vumo::gui::files {
namespace {

std::vector<SwarmListingEntry> seeded() { return {SwarmListingEntry{"local", true, std::nullopt, std::nullopt}}; }

// The url as listed: user information ("u:p@") may hold a secret, so it is
// left out of the authority.
std::string without_user_info(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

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
                       e.url ? without_user_info(*e.url) : std::string("-"), e.data_dir.value_or("-"));
  }
  out += "[SWARMS] OK\n";
  return out;
}

}  // namespace vumo::gui::files
