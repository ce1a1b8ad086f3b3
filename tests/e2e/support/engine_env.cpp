#include "engine_env.hpp"

#include <fstream>
#include <regex>
#include <sstream>

namespace vumo::e2e {

std::string listening_address(const Child& engine) {
  std::smatch m;
  const std::string text = engine.stderr_text();
  static const std::regex line(R"(\[engine\] webhook server listening on http://(\S+))");
  return std::regex_search(text, m, line) ? m[1].str() : "";
}

int api_port(const Child& engine, std::chrono::milliseconds timeout) {
  return reported_port(engine, "[engine] webhook server listening on http://", timeout);
}

int link_port(const Child& engine, std::chrono::milliseconds timeout) {
  return reported_port(engine, "[engine] WebSocket server listening on ws://", timeout);
}

std::string snapshot_node(std::string_view id, std::string_view name, int gx, std::string_view template_id) {
  std::string out = "[[agents]]\nid = \"" + std::string(id) + "\"\nname = \"" + std::string(name) +
                    "\"\ngx = " + std::to_string(gx) +
                    "\ngy = 0\nwidth = 2\nheight = 2\nsystem_prompt = \"\"\nprojects = []\n";
  if (!template_id.empty()) out += "template_id = \"" + std::string(template_id) + "\"\n";
  return out + "\n";
}

std::string snapshot_webhook(std::string_view node_id, std::string_view path) {
  return "[[webhook_loaders]]\nnode_id = \"" + std::string(node_id) + "\"\npath = \"" + std::string(path) +
         "\"\nmethods = [\"Post\"]\norientation = \"Right\"\nenabled = true\n\n";
}

std::string snapshot_wire(std::string_view from, std::string_view to, std::string_view kind) {
  return "[[wires]]\nfrom = \"" + std::string(from) + "\"\nto = \"" + std::string(to) + "\"\nkind = \"" +
         std::string(kind) + "\"\n\n";
}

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

std::map<std::string, std::string> isolated_client_env(const TempDir& dir) {
  for (const char* sub : {"home", "data", "run"}) std::filesystem::create_directories(dir.path() / sub);
  std::filesystem::permissions(dir.path() / "run", std::filesystem::perms::owner_all);
  return {{"JAXO_DATA_DIR", (dir.path() / "data").string()},
          {"VUMO_DATA_DIR", ""},
          {"HOME", (dir.path() / "home").string()},
          {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
          {"XDG_STATE_HOME", (dir.path() / "home" / ".state").string()},
          {"DISPLAY", ""},
          {"WAYLAND_DISPLAY", ""},
          {"VUMO_UPDATE_URL", ""},
          {"JAXO_ROUTER_URL", ""},
          {"VUMO_SWARMS_FILE", ""},
          {"VUMO_API_KEY", ""},
          {"VUMO_SESSION_TOKEN", ""},
          {"VUMO_CONNECT_URL", ""},
          {"VUMO_ENGINE_BIND", ""}};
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
