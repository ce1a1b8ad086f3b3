// Single sign-on from the outside: the engine fetches its key set from a
// loopback stand-in for the control plane (python3 with python3-cryptography,
// which also signs the tokens) and exchanges good control JWTs for box
// sessions while refusing every bad one; with single sign-on off it answers
// 501.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>
#include <string>

#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kIssuer = "https://cp.e2e.test";
constexpr const char* kAudience = "wss://box-e2e.example.test/ws";

// Serves the key set of one Ed25519 key (kid "k1") and signs on request:
// POST /sign {"claims": {...}, "kid"?: text, "alg"?: text, "hs256"?: true,
// "other_key"?: true}. Started with "closed" it answers the key set 503
// until POST /open. Prints its port on the first line.
constexpr const char* kControlPlaneStub = R"py(
import base64, hashlib, hmac, json, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

key = Ed25519PrivateKey.generate()
other = Ed25519PrivateKey.generate()
ready = sys.argv[1:] != ["closed"]

def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()

raw = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
jwks = json.dumps({"keys": [{"kty": "OKP", "crv": "Ed25519", "alg": "EdDSA", "use": "sig",
                             "kid": "k1", "x": b64(raw)}]}).encode()

def sign(req):
    header = {"alg": req.get("alg", "HS256" if req.get("hs256") else "EdDSA"), "typ": "JWT",
              "kid": req.get("kid", "k1")}
    signing_input = b64(json.dumps(header).encode()) + "." + b64(json.dumps(req["claims"]).encode())
    if req.get("hs256"):
        sig = hmac.new(raw, signing_input.encode(), hashlib.sha256).digest()
    else:
        sig = (other if req.get("other_key") else key).sign(signing_input.encode())
    return (signing_input + "." + b64(sig)).encode()

class Handler(BaseHTTPRequestHandler):
    def answer(self, code, body, kind):
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/.well-known/jwks.json" and ready:
            self.answer(200, jwks, "application/json")
        elif self.path == "/.well-known/jwks.json":
            self.answer(503, b"{}", "application/json")
        else:
            self.answer(404, b"{}", "application/json")

    def do_POST(self):
        global ready
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/open":
            ready = True
            self.answer(200, b"open", "text/plain")
        else:
            self.answer(200, sign(json.loads(body)), "text/plain")

    def log_message(self, *args):
        pass

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)py";

struct ControlPlaneStub {
  TempDir dir;
  std::unique_ptr<Child> child;
  std::string base;

  explicit ControlPlaneStub(bool closed = false) {
    const auto script = dir.path() / "control_plane_stub.py";
    std::ofstream(script) << kControlPlaneStub;
    std::vector<std::string> args{script.string()};
    if (closed) args.emplace_back("closed");
    child = std::make_unique<Child>("/usr/bin/python3", args, std::map<std::string, std::string>{}, dir.path());
    const auto until = std::chrono::steady_clock::now() + 30s;
    std::smatch m;
    static const std::regex port_line(R"(^(\d+)\n)");
    std::string out;
    while (std::chrono::steady_clock::now() < until) {
      out = child->stdout_text();
      if (std::regex_search(out, m, port_line)) {
        base = "http://127.0.0.1:" + m[1].str();
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "control-plane stub did not start: " << child->stderr_text();
  }

  std::string sign(json request) {
    auto r = http_request("POST", base + "/sign", request.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }
};

json good_claims() {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return {{"iss", kIssuer}, {"sub", "cp-user-1"}, {"aud", kAudience}, {"exp", now + 600}, {"iat", now}};
}

struct Engine {
  TempDir data;
  TempDir logs;
  std::unique_ptr<Child> child;
  std::string base;

  explicit Engine(std::map<std::string, std::string> extra, const std::string& public_ws_url = "") {
    if (!public_ws_url.empty()) {
      std::ofstream(data.path() / "config.toml")
          << "default_model = \"opus\"\ndefault_working_dir = \"/tmp\"\npublic_ws_url = \"" << public_ws_url << "\"\n";
    }
    auto env = isolated_engine_env(data);
    env["JAXO_OWNER_ORG"] = "";
    env["JAXO_CONTROL_AUD"] = "";
    env["JAXO_CONTROL_ISS"] = "";
    env["JAXO_CONTROL_JWKS_URL"] = "";
    env["JAXO_CONTROL_JWKS_ALLOW_HTTP_LOOPBACK"] = "";
    env["JAXO_SSO"] = "";
    for (auto& [k, v] : extra) env[k] = v;
    child = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, env, logs.path());
    EXPECT_TRUE(child->wait_for_output("[engine] webhook server listening on http://", 60s)) << child->stderr_text();
    base = "http://" + listening_address(*child);
    EXPECT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << child->stderr_text();
  }
  HttpResponse sso(const std::string& jwt) {
    return http_request("POST", base + "/auth/sso", json{{"jwt", jwt}}.dump());
  }
};

void expect_refusal(const HttpResponse& r, long status, const std::string& code) {
  EXPECT_EQ(r.status, status) << r.body;
  auto body = json::parse(r.body, nullptr, false);
  EXPECT_EQ(body.is_object() ? body.value("code", "") : "", code) << r.body;
}

TEST(SsoE2e, ControlJwtsFromALoopbackControlPlane) {
  ControlPlaneStub cp;
  ASSERT_FALSE(cp.base.empty());
  Engine engine({{"JAXO_SSO", "1"},
                 {"JAXO_CONTROL_ISS", kIssuer},
                 {"JAXO_CONTROL_JWKS_URL", cp.base + "/.well-known/jwks.json"},
                 {"JAXO_CONTROL_JWKS_ALLOW_HTTP_LOOPBACK", "1"},
                 {"JAXO_CONTROL_AUD", kAudience}});
  ASSERT_TRUE(engine.child->wait_for_output(
      "[engine] BOX SSO enabled — trusted issuer 'https://cp.e2e.test' (JWKS " + cp.base + "/.well-known/jwks.json)",
      5s))
      << engine.child->stderr_text();

  // A good token: a user session, usable at once.
  const std::string good = cp.sign({{"claims", good_claims()}});
  auto r = engine.sso(good);
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = json::parse(r.body);
  const std::string session = body.at("token");
  EXPECT_TRUE(std::regex_match(session, std::regex("sess_[0-9a-f]{64}")));
  EXPECT_EQ(body.at("kind"), "user");
  EXPECT_EQ(body.at("principal_id"), "cp-user-1");
  auto who = http_request("GET", engine.base + "/auth/whoami", {}, {{"Authorization", "Bearer " + session}});
  EXPECT_EQ(who.status, 200) << who.body;
  EXPECT_EQ(json::parse(who.body).at("principal_id"), "cp-user-1");

  json agent = good_claims();
  agent["ptype"] = "agent";
  auto agent_session = engine.sso(cp.sign({{"claims", agent}}));
  ASSERT_EQ(agent_session.status, 200) << agent_session.body;
  EXPECT_EQ(json::parse(agent_session.body).at("kind"), "agent");

  // Every bad token is refused alike.
  json no_aud = good_claims();
  no_aud.erase("aud");
  json wrong_aud = good_claims();
  wrong_aud["aud"] = "wss://another-box.example.test/ws";
  json slash = good_claims();
  slash["iss"] = std::string(kIssuer) + "/";
  json expired = good_claims();
  expired["exp"] = expired["iat"].get<int64_t>() - 1;
  const std::pair<const char*, json> bad[] = {
      {"no aud", {{"claims", no_aud}}},
      {"wrong aud", {{"claims", wrong_aud}}},
      {"issuer with a slash", {{"claims", slash}}},
      {"expired", {{"claims", expired}}},
      {"HS256", {{"claims", good_claims()}, {"hs256", true}}},
      {"unknown kid", {{"claims", good_claims()}, {"kid", "k9"}, {"other_key", true}}},
      {"another key under k1", {{"claims", good_claims()}, {"other_key", true}}},
  };
  std::vector<std::string> bad_tokens;
  for (const auto& [name, request] : bad) {
    bad_tokens.push_back(cp.sign(request));
    SCOPED_TRACE(name);
    expect_refusal(engine.sso(bad_tokens.back()), 401, "sso.verify_failed");
  }
  expect_refusal(http_request("POST", engine.base + "/auth/sso", ""), 401, "sso.no_jwt");

  // No token reaches the log.
  const std::string log = engine.child->stderr_text();
  EXPECT_NE(log.find("[auth] sso.verify_failed — "), std::string::npos) << log;
  bad_tokens.push_back(good);
  for (const auto& token : bad_tokens) {
    EXPECT_EQ(log.find(token.substr(token.rfind('.') + 1)), std::string::npos);
  }
}

TEST(SsoE2e, OffAnswers501AndAnHttpKeySetIsNeverFetched) {
  {
    Engine engine(std::map<std::string, std::string>{{"JAXO_SSO", "0"}});
    expect_refusal(http_request("POST", engine.base + "/auth/sso", ""), 501, "sso.not_configured");
  }
  {
    // Without the loopback allowance a plain-http key set is refused before
    // any request is made.
    ControlPlaneStub cp;
    Engine engine({{"JAXO_SSO", "1"},
                   {"JAXO_CONTROL_ISS", kIssuer},
                   {"JAXO_CONTROL_JWKS_URL", cp.base + "/.well-known/jwks.json"}});
    EXPECT_TRUE(engine.child->wait_for_output("[engine] SSO disabled — fetching JWKS from " + cp.base +
                                                  "/.well-known/jwks.json failed: key set must be fetched over https",
                                              5s))
        << engine.child->stderr_text();
    expect_refusal(engine.sso(cp.sign({{"claims", good_claims()}})), 501, "sso.not_configured");
  }
}

// A public box whose key set cannot be had at start fails closed: the log
// says so, no caller on this machine gets the first account without the
// admin key, and /auth/sso answers 501; the key set is fetched again, and
// once it loads single sign-on works.
TEST(SsoE2e, APublicBoxWithoutItsKeySetFailsClosedUntilARetryLoadsIt) {
  ControlPlaneStub cp(/*closed=*/true);
  ASSERT_FALSE(cp.base.empty());
  const std::string jwks = cp.base + "/.well-known/jwks.json";
  Engine engine({{"JAXO_CONTROL_ISS", kIssuer},
                 {"JAXO_CONTROL_JWKS_URL", jwks},
                 {"JAXO_CONTROL_JWKS_ALLOW_HTTP_LOOPBACK", "1"},
                 {"JAXO_CONTROL_AUD", kAudience}},
                kAudience);
  EXPECT_TRUE(engine.child->wait_for_output(
      "[engine] SSO disabled — fetching JWKS from " + jwks + " failed: HTTP status 503", 5s))
      << engine.child->stderr_text();
  EXPECT_TRUE(engine.child->wait_for_output("[engine] BOX SSO key set unavailable — failing closed", 5s))
      << engine.child->stderr_text();

  auto signup = http_request("POST", engine.base + "/auth/signup",
                             json{{"email", "owner@example.test"}, {"password", "correct horse"}}.dump());
  EXPECT_EQ(signup.status, 403) << signup.body;
  EXPECT_EQ(signup.body, json({{"error", "the first account of a hosted engine needs the admin key"}}).dump());
  const std::string good = cp.sign({{"claims", good_claims()}});
  expect_refusal(engine.sso(good), 501, "sso.not_configured");

  ASSERT_EQ(http_request("POST", cp.base + "/open", "{}").status, 200);
  ASSERT_TRUE(engine.child->wait_for_output(
      "[engine] BOX SSO enabled — trusted issuer 'https://cp.e2e.test' (JWKS " + jwks + ")", 60s))
      << engine.child->stderr_text();
  auto r = engine.sso(good);
  EXPECT_EQ(r.status, 200) << r.body;
}

}  // namespace
}  // namespace vumo::e2e
