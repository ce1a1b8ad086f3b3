// An agent sends e-mail through a real engine: a client stamps an Email node
// onto the board, the operator grants an agent to it, and the agent's
// capability token sends through a loopback stand-in for the control plane's
// relay. The relay sees the request, the chain records the send and the
// connected client is told; an agent without the grant is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_engine.hpp"
#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "tiny_http_server.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kNetcodeKey = "6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b";
constexpr const char* kRelaySecret = "relay-secret-7f3a9c";
constexpr const char* kRelayPath = "/v1/relay/email";

std::map<std::string, std::string> bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
}

// The swarm file a client drops to put one Email node on the board.
std::string email_swarm() {
  const json mailer = {{"id", "mailer"},
                       {"name", "Mailer"},
                       {"gx", 0},
                       {"gy", 0},
                       {"width", 1},
                       {"height", 1},
                       {"template_id", "builtin-email"},
                       {"orientation", nullptr},
                       {"webhook_path", nullptr},
                       {"graph_query", nullptr},
                       {"portal_endpoint", nullptr},
                       {"endpoint_auth", nullptr},
                       {"tool_id", nullptr},
                       {"tool_env_var", nullptr},
                       {"config", json::object()},
                       {"email_default_to", "ops@example.org"},
                       {"email_from_name", "Planner Bot"},
                       {"doc_text", nullptr}};
  return json{{"agents", json::array({mailer})}, {"wires", json::array()}}.dump();
}

// A request as the stand-in received it: its request line, its headers by
// lower-case name, and its body.
struct SeenRequest {
  std::string line;
  std::map<std::string, std::string> headers;
  std::string body;
};

SeenRequest parse_request(const std::string& raw) {
  SeenRequest out;
  const auto head_end = raw.find("\r\n\r\n");
  std::istringstream head(raw.substr(0, head_end));
  std::getline(head, out.line);
  if (!out.line.empty() && out.line.back() == '\r') out.line.pop_back();
  for (std::string h; std::getline(head, h);) {
    if (!h.empty() && h.back() == '\r') h.pop_back();
    const auto colon = h.find(':');
    if (colon == std::string::npos) continue;
    std::string name = h.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.headers[name] = h.substr(h.find_first_not_of(' ', colon + 1));
  }
  if (head_end != std::string::npos) out.body = raw.substr(head_end + 4);
  return out;
}

std::vector<json> chain_events(const TempDir& data, const std::string& kind) {
  std::vector<json> out;
  for (const auto& line : file_lines(data.path() / "events.jsonl")) {
    if (line.empty()) continue;
    auto e = json::parse(line);
    if (e.value("kind", "") == kind) out.push_back(std::move(e));
  }
  return out;
}

TEST(EmailSendE2e, AGrantedAgentSendsThroughTheRelayAndTheBoardHearsOfIt) {
  testing::TinyServer relay(200, R"({"ses_message_id":"ses-0001","status":"queued"})",
                            "Content-Type: application/json\r\n");
  TempDir data;
  std::ofstream(data.path() / "snapshot.toml") << snapshot_node("a1", "Planner", 4) + snapshot_node("a2", "Loner", 8);
  auto env = isolated_engine_env(data);
  env["VUMO_NETCODE_KEY"] = kNetcodeKey;
  env["VUMO_LEGACY_NETCODE_KEY"] = "";
  env["VUMO_CONTROL_EMAIL_URL"] = relay.url(kRelayPath);
  env["VUMO_CONTROL_EMAIL_SECRET"] = kRelaySecret;
  env["JAXO_OWNER_ORG"] = "acme";
  Child engine(program_path("vumo-engine"), {}, env, data.path());
  const int api = api_port(engine);
  const int link = link_port(engine);
  ASSERT_NE(api, 0) << engine.stderr_text();
  ASSERT_NE(link, 0) << engine.stderr_text();
  ASSERT_TRUE(engine.wait_for_output("first Update tick complete", 30s)) << engine.stderr_text();
  const std::string base = "http://127.0.0.1:" + std::to_string(api);

  // A client puts the Email node on the board and stays to hear the send.
  TempDir client_logs;
  Child client(program_path("vumo-netprobe"),
               {"--url", "ws://127.0.0.1:" + std::to_string(link), "--key", kNetcodeKey, "--client-id", "7",
                "--seconds", "60", "--until-log", "EMAIL sent by", "--cmd",
                json{{"StampSwarm", {{"file", email_swarm()}, {"gx", 0}, {"gy", 6}}}}.dump()},
               {}, client_logs.path());
  ASSERT_TRUE(client.wait_for_output("\"connected\"", 30s)) << client.stderr_text();
  std::string mailer;
  HttpResponse listed;
  ASSERT_TRUE(wait_until([&] {
    auto& r = listed = http_request("GET", base + "/api/v1/nodes", {}, admin_headers());
    if (r.status != 200) return false;
    const json nodes = json::parse(r.body)["nodes"];
    for (const auto& n : nodes) {
      if (n["name"] == "Mailer") mailer = n["id"].get<std::string>();
    }
    return !mailer.empty();
  })) << listed.status
      << " " << listed.body;

  auto grant = http_request("POST", base + "/api/v1/grant", json{{"node", mailer}, {"agent", "Planner"}}.dump(),
                            admin_headers());
  ASSERT_EQ(grant.status, 200) << grant.body;
  auto token_of = [&](const char* agent) {
    auto r = http_request("POST", base + "/api/v1/cap/token", json{{"agent", agent}}.dump(), admin_headers());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? json::parse(r.body).value("token", "") : std::string();
  };
  const std::string planner = token_of("Planner");
  const std::string loner = token_of("Loner");
  ASSERT_FALSE(planner.empty());
  ASSERT_FALSE(loner.empty());

  // No "to": the Email node's default recipient is used. The grant reaches
  // the API with the frame after the one that made it.
  const json mail = {{"subject", "Build green"}, {"text", "All twelve checks passed."}};
  HttpResponse sent;
  ASSERT_TRUE(wait_until(
      [&] {
        sent = http_request("POST", base + "/api/v1/email/send", mail.dump(), bearer(planner));
        return sent.status != 403;
      },
      10s))
      << sent.body;
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(json::parse(sent.body),
            (json{{"message_id", "ses-0001"}, {"status", "sent"}, {"to_domain", "example.org"}}));

  ASSERT_EQ(relay.requests(), 1);
  SeenRequest seen = parse_request(relay.last_request());
  EXPECT_EQ(seen.line, std::string("POST ") + kRelayPath + " HTTP/1.1");
  EXPECT_EQ(seen.headers["authorization"], std::string("Bearer ") + kRelaySecret);
  EXPECT_EQ(seen.headers["content-type"], "application/json");
  EXPECT_EQ(json::parse(seen.body, nullptr, false), (json{{"to", "ops@example.org"},
                                                          {"subject", "Build green"},
                                                          {"text", "All twelve checks passed."},
                                                          {"org", "acme"},
                                                          {"from_name", "Planner Bot"}}))
      << seen.body;

  // The client hears of the send, and the chain keeps it.
  EXPECT_EQ(client.wait_exit(30s), 0) << client.stdout_text();
  const std::string heard =
      json{{"event", "log"}, {"text", "EMAIL sent by Planner → @example.org (11 char subject)"}}.dump();
  EXPECT_NE(client.stdout_text().find(heard), std::string::npos) << client.stdout_text();
  std::vector<json> recorded;
  ASSERT_TRUE(wait_until([&] { return !(recorded = chain_events(data, "email.sent")).empty(); }, 15s))
      << engine.stderr_text();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]["actor"], (json{{"type", "Agent"}, {"node_id", "a1"}})) << recorded[0].dump();
  EXPECT_EQ(recorded[0]["payload"], (json{{"agent", "Planner"},
                                          {"agent_node_id", "a1"},
                                          {"message_id", "ses-0001"},
                                          {"subject_len", 11},
                                          {"to_domain", "example.org"},
                                          {"tool_node_id", mailer}}))
      << recorded[0].dump();

  // An agent the Email node was never granted to is refused, and the relay
  // hears nothing of it.
  auto refused =
      http_request("POST", base + "/api/v1/email/send",
                   json{{"to", "x@example.net"}, {"subject", "Hi"}, {"text", "Hello"}}.dump(), bearer(loner));
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(json::parse(refused.body, nullptr, false).value("error", ""), "no email tool wired") << refused.body;
  EXPECT_EQ(relay.requests(), 1);
}

}  // namespace
}  // namespace vumo::e2e
