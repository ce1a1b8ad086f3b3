#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "scoped_env.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/sink/sink.hpp"

namespace vumo::sink {
namespace {

SinkResource test_resource() { return SinkResource{"vumo-engine", "1.2.3", "linux", 42, "0123456789abcdef"}; }

TEST(SinkRecord, ShapeOfARecordWithoutFields) {
  std::string line = write_sink_record(Severity::Info, EventCode::GuiDiag, Fields{}, test_resource());
  std::regex shape(R"(\{"attributes":\{"event\.code":"gui\.diag"\},"body":"gui\.diag",)"
                   R"("resource":\{"os\.type":"linux","process\.pid":42,"service\.name":"vumo-engine",)"
                   R"("service\.version":"1\.2\.3","session\.id":"0123456789abcdef"\},)"
                   R"("severity_number":9,"severity_text":"INFO",)"
                   R"("timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","v":1\})");
  EXPECT_TRUE(std::regex_match(line, shape)) << line;
}

TEST(SinkRecord, FieldsBecomeAttributes) {
  testing::ScopedEnv env;
  env.set("HOME", "/home/tester");
  Fields f;
  f.detail = "failed at /home/tester/work and /home/tester";
  f.exit_code = -2;
  f.io_kind = IoKind::PermissionDenied;
  f.binary_name = "/home/tester/bin/claude";
  f.search_dirs = std::vector<std::string>{"/home/tester/a", "/usr/bin"};
  f.duration_ms = 12;
  f.audio_bytes = 34;
  f.http_route = "/api/x";
  f.http_status = 404;
  f.incident = "/home/tester/kept";
  f.first_output = std::string(255, 'a') + "\xc3\xa9" + std::string(50, 'b');
  f.agent_id = "agent-7";
  f.dropped = 5;
  auto j = nlohmann::json::parse(write_sink_record(Severity::Warn, EventCode::GuiAgentExited, f, test_resource()));
  const auto& a = j["attributes"];
  EXPECT_EQ(a["detail"], "failed at ~/work and ~");
  EXPECT_EQ(a["exit_code"], -2);
  EXPECT_EQ(a["io_kind"], "PermissionDenied");
  EXPECT_EQ(a["binary_name"], "~/bin/claude");
  EXPECT_EQ(a["search_dirs"], nlohmann::json({"~/a", "/usr/bin"}));
  EXPECT_EQ(a["duration_ms"], 12);
  EXPECT_EQ(a["audio_bytes"], 34);
  EXPECT_EQ(a["http.route"], "/api/x");
  EXPECT_EQ(a["http.status"], 404);
  EXPECT_EQ(a["incident"], "/home/tester/kept");
  EXPECT_EQ(a["first_output"], std::string(255, 'a'));  // cut back to a character boundary
  auto digest = base::sha256(std::string_view("agent-7"));
  EXPECT_EQ(a["agent.id_hash"], base::to_hex(std::span<const uint8_t>(digest.data(), 8)));
  EXPECT_EQ(a["dropped"], 5);
  EXPECT_EQ(a.size(), 14u);
  EXPECT_FALSE(a.contains("process.cpu_ms"));
  EXPECT_EQ(j["severity_number"], 13);
  EXPECT_EQ(j.dump().find("agent-7"), std::string::npos);
}

TEST(SinkRecord, ScrubEdgeCases) {
  testing::ScopedEnv env;
  env.set("HOME", "/");
  EXPECT_EQ(scrub_sink_text("/etc/x"), "/etc/x");
  env.set("HOME", "/h");
  EXPECT_EQ(scrub_sink_text("/h/a:/h/b"), "~/a:~/b");
  Fields f;
  f.first_output = std::string(300, 'x');
  auto j = nlohmann::json::parse(write_sink_record(Severity::Info, EventCode::GuiDiag, f, test_resource()));
  EXPECT_EQ(j["attributes"]["first_output"].get<std::string>().size(), 256u);
}

TEST(SinkRecord, ErrorRecordsCarryProcessUsage) {
  auto j = nlohmann::json::parse(
      write_sink_record(Severity::Error, EventCode::EngineBodySpawnFailed, Fields{}, test_resource()));
  EXPECT_EQ(j["severity_text"], "ERROR");
  EXPECT_EQ(j["severity_number"], 17);
  EXPECT_TRUE(j["attributes"]["process.cpu_ms"].is_number_unsigned());
  EXPECT_GT(j["attributes"]["process.peak_rss_mb"].get<uint64_t>(), 0u);
}

TEST(SinkRecord, InvalidUtf8StillGivesALine) {
  Fields f;
  f.detail = "bad \xff byte";
  auto line = write_sink_record(Severity::Info, EventCode::GuiDiag, f, test_resource());
  EXPECT_TRUE(nlohmann::json::accept(line)) << line;
}

TEST(SinkNames, Tables) {
  EXPECT_EQ(severity_text(Severity::Debug), "DEBUG");
  EXPECT_EQ(severity_number(Severity::Debug), 5);
  EXPECT_EQ(severity_number(Severity::Error), 17);
  EXPECT_EQ(service_text(SinkService::Gui), "vumo-gui");
  EXPECT_EQ(service_text(SinkService::Engine), "vumo-engine");
  EXPECT_EQ(event_code_text(EventCode::GuiAgentBinaryNotFound), "gui.agent.binary_not_found");
  EXPECT_EQ(event_code_text(EventCode::RuntimeAuthRejectUnknownToken), "runtime.auth.reject.unknown_token");
  EXPECT_EQ(event_code_text(EventCode::VoiceStt5xx), "voice.stt_5xx");
  EXPECT_EQ(event_code_text(EventCode::SinkSelfDirUnavailable), "sink.self.dir_unavailable");
  EXPECT_EQ(io_kind_name(io_kind_from_errno(ENOENT)), "NotFound");
}

TEST(SinkResource, Built) {
  auto r = build_sink_resource(SinkService::Gui, "9");
  EXPECT_EQ(r.service_name, "vumo-gui");
  EXPECT_EQ(r.os_type, "linux");
  EXPECT_EQ(r.pid, static_cast<uint32_t>(::getpid()));
  EXPECT_TRUE(std::regex_match(r.session_id, std::regex("[0-9a-f]{16}")));
  EXPECT_NE(r.session_id, build_sink_resource(SinkService::Gui, "9").session_id);
}

TEST(SinkFields, DebugForm) {
  Fields f;
  f.exit_code = 3;
  f.detail = "a \"b\"";
  f.search_dirs = std::vector<std::string>{"x"};
  f.agent_id = "secret-agent";
  std::string d = fields_debug(f);
  EXPECT_EQ(d.rfind("Fields { detail: Some(\"a \\\"b\\\"\"), exit_code: Some(3), io_kind: None, ", 0), 0u) << d;
  EXPECT_NE(d.find("search_dirs: Some([\"x\"])"), std::string::npos);
  EXPECT_EQ(d.find("secret-agent"), std::string::npos);
  EXPECT_NE(d.find("dropped: None }"), std::string::npos);
}

}  // namespace
}  // namespace vumo::sink
