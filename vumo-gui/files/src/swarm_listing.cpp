#include "vumo/gui/files/swarm_listing.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vumo::gui::files {
namespace {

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

std::vector<SwarmListingEntry> listing_of(SwarmRegistry registry) {
  std::vector<SwarmListingEntry> out;
  for (auto& s : registry.swarm) {
    out.push_back(
        SwarmListingEntry{std::move(s.name), s.kind == SwarmKind::Local, std::move(s.url), std::move(s.data_dir)});
  }
  return out;
}

}  // namespace

std::vector<SwarmListingEntry> read_swarm_listing(SwarmRegistryFile& file) {
  return listing_of(load_swarm_registry(file));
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
