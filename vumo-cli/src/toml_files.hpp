#pragma once
// Reading the data directory's TOML files: a file that is missing or does not
// parse counts as absent, and a key of another type as missing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace vumo::cli {

std::optional<toml::table> read_toml(const std::filesystem::path& path);
std::optional<std::string> toml_string(const toml::table& table, std::string_view key);

}  // namespace vumo::cli
