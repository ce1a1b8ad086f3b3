#include "vumo/core/engine_listen.hpp"

namespace vumo::core {

Result<std::string> serialize_engine_listen(const EngineListen& listen) {
  auto body = write_toml_record(listen);
  if (!body) return body;
  return "# The addresses this vumo-engine listens on; rewritten at each start, removed at a clean stop.\n" + *body;
}

Result<EngineListen> parse_engine_listen(std::string_view text) { return parse_toml_record<EngineListen>(text); }

std::filesystem::path engine_listen_path(const std::filesystem::path& data_dir) {
  return data_dir / kEngineListenFile;
}

}  // namespace vumo::core
