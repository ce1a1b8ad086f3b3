#include "toml_files.hpp"

namespace vumo::cli {

std::optional<toml::table> read_toml(const std::filesystem::path& path) {
  try {
    return toml::parse_file(path.string());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> toml_string(const toml::table& table, std::string_view key) {
  if (const auto* s = table.get_as<std::string>(key)) return s->get();
  return std::nullopt;
}

}  // namespace vumo::cli
