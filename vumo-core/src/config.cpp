#include "vumo/core/config.hpp"

#include "home_dir.hpp"

namespace vumo::core {

std::string default_webhook_bind() { return "127.0.0.1:7777"; }
std::string default_engine_bind() { return "127.0.0.1:5000"; }

VumoConfig default_config() {
  VumoConfig c;
  c.default_model = "opus";
  c.default_working_dir = home_dir().value_or("~");
  c.webhook_bind = default_webhook_bind();
  c.engine_bind = default_engine_bind();
  return c;
}

Result<std::string> serialize_config(const VumoConfig& config) { return write_toml_record(config); }

Result<VumoConfig> parse_config(std::string_view text) { return parse_toml_record<VumoConfig>(text); }

}  // namespace vumo::core
