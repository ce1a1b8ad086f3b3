#pragma once
// What the swarm-registry listing shows of swarms.toml: each entry's name,
// kind, URL and data directory, in the file's order. The registry is loaded
// as everywhere else (swarm_registry.hpp), so the listing seeds a missing
// file and keeps a damaged one aside just as the client would.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vumo/gui/files/swarm_registry.hpp"

namespace vumo::gui::files {

struct SwarmListingEntry {
  std::string name;
  bool local = true;
  std::optional<std::string> url;
  std::optional<std::string> data_dir;
  bool operator==(const SwarmListingEntry&) const = default;
};

// The listing of the registry loaded from `file`: a missing, unreadable or
// broken file, or one without entries, lists the seeded registry (the one
// "local" entry).
std::vector<SwarmListingEntry> read_swarm_listing(SwarmRegistryFile& file);

// "[SWARMS] {n} entries", one "[SWARMS] name=.. kind=LOCAL|REMOTE url=..
// data_dir=.." line per entry ("-" for an absent value), "[SWARMS] OK".
std::string swarm_listing_text(const std::vector<SwarmListingEntry>& entries);

}  // namespace vumo::gui::files
