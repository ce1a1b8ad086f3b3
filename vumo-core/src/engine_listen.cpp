#include "vumo/core/engine_listen.hpp"

#include <system_error>

#include "vumo/base/utf8.hpp"
#include "vumo/core/private_file.hpp"

namespace vumo::core {

namespace {

constexpr std::string_view kHeader =
    "# The addresses this vumo-engine listens on; rewritten at each start, removed at a clean stop.\n";

}  // namespace

std::filesystem::path engine_listen_path(const std::filesystem::path& data_dir) { return data_dir / kEngineListenFile; }

Result<std::string> serialize_engine_listen(const EngineListen& listen) {
  auto body = write_toml_record(listen);
  if (!body) return std::move(body).take_error();
  return std::string(kHeader) + *body;
}

Result<EngineListen> parse_engine_listen(std::string_view text) { return parse_toml_record<EngineListen>(text); }

bool health_answer_says_up(int status, std::string_view body) {
  const std::string_view text = base::utf8_trim(body);
  return status == 200 && (text == "ok" || text.starts_with(kHealthDegradedPrefix));
}

Result<void> write_engine_listen(const DataDir& dir, const EngineListen& listen) {
  const auto path = engine_listen_path(dir);
  auto text = serialize_engine_listen(listen);
  if (!text) return Err("Failed to write {}: {}", path.string(), text.error());
  if (auto w = write_private_file(path, *text); !w) return Err("Failed to write {}: {}", path.string(), w.error());
  return base::Ok();
}

bool remove_engine_listen(const DataDir& dir, int64_t pid) {
  const auto path = engine_listen_path(dir);
  auto text = read_text_file(path);
  if (!text) return false;
  auto listen = parse_engine_listen(*text);
  if (!listen || listen->pid != pid) return false;
  std::error_code ec;
  return std::filesystem::remove(path, ec);
}

}  // namespace vumo::core
