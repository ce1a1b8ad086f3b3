#include "engine_env.hpp"

#include <fstream>
#include <sstream>

namespace vumo::e2e {

std::map<std::string, std::string> isolated_engine_env(const TempDir& data) {
  return {{"VUMO_DATA_DIR", data.path().string()},
          {"JAXO_DATA_DIR", ""},
          {"VUMO_SNAPSHOT", ""},
          {"VUMO_EVENTS", ""},
          {"VUMO_SECRET_KEY", ""},
          {"VUMO_NETCODE_KEY", ""},
          {"VUMO_API_KEY", std::string(kE2eApiKey)},
          {"VUMO_WEBHOOK_BIND", "127.0.0.1:0"},
          {"VUMO_ENGINE_BIND", "127.0.0.1:0"},
          {"JAXO_COMMS_BIND", "127.0.0.1:0"},
          {"VUMO_OWNER_EMAIL", ""},
          {"VUMO_MANAGERS", ""},
          {"VUMO_LOG_DIR", (data.path() / "logs").string()}};
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> file_lines(const std::filesystem::path& p) {
  std::istringstream in(read_file(p));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace vumo::e2e
