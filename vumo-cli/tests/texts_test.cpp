// Pure texts: error summaries, address checks, masking, encoding, escaping.

#include <gtest/gtest.h>

#include "cli_fixture.hpp"
#include "vumo/cli/identity_verbs.hpp"
#include "vumo/cli/request.hpp"
#include "vumo/cli/target.hpp"

namespace vumo::cli {
namespace {

TEST(FormatHttpError, SummaryByStatusAndBody) {
  struct Case {
    long status;
    std::string body, want;
  } cases[] = {
      {404, R"({"error":"no such node","fix":"run jaxo ls"})", "not found: no such node"},
      {401, "", "unauthorized"},
      {401, R"({"error":"Unauthorized"})", "unauthorized"},
      {418, "error", "error (418)"},
      {418, " teapot ", "error (418): teapot"},
      {500, R"({"error":5})", R"(engine error: {"error":5})"},
      {422, R"({"reason":"not an agent"})", "rejected: not an agent"},
      {422, R"({"error":"  ","reason":"ignored"})", R"(rejected: {"error":"  ","reason":"ignored"})"},
      {503, "down", "unavailable: down"},
      {409, R"({"error":"busy\u001b[2J"})", "conflict: busy\\u{1b}[2J"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_http_error(c.status, c.body), c.want) << c.status << " " << c.body;
}

TEST(ExplainHttpError, PrintsTheFixOrTheReauthenticateHint) {
  struct Case {
    long status;
    std::string body, program, want;
    int code;
  } cases[] = {
      {404, R"({"error":"no such node","fix":" run jaxo ls "})", "vumo-cli",
       "not found: no such node\n  → run jaxo ls\n", 4},
      {401, "", "vumo-cli",
       "unauthorized\n  → session expired or invalid — re-authenticate (`vumo-cli logout`, or have an operator "
       "re-mint). `vumo-cli whoami` shows the current identity.\n",
       3},
      {401, "", "jaxo",
       "unauthorized\n  → session expired or invalid — re-authenticate (`jaxo logout`, or have an operator "
       "re-mint). `jaxo whoami` shows the current identity.\n",
       3},
      {403, R"({"error":"no","fix":"   "})", "vumo-cli", "forbidden: no\n", 3},
      {409, R"({"error":"busy"})", "vumo-cli", "conflict: busy\n", 1},
      {500, "", "vumo-cli", "engine error\n", 1},
  };
  for (const auto& c : cases) {
    auto io = Console::captured();
    Cli cli{io, c.program};
    EXPECT_EQ(explain_http_error(cli, c.status, c.body).code, c.code) << c.status;
    EXPECT_EQ(io.err_text(), c.want);
    EXPECT_EQ(io.out_text(), "");
  }
}

TEST(OffMachine, OnlyLoopbackPrefixesCountAsThisMachine) {
  struct Case {
    std::string url;
    bool off;
  } cases[] = {{"http://localhost:7777", false}, {"https://127.0.0.1", true},    {"http://127.0.0.1:7777", false},
               {"http://[::1]:7777", false},     {"http://10.0.0.2:7777", true}, {"http://ab", true},
               {"127.0.0.1:7777", false}};
  for (const auto& c : cases) EXPECT_EQ(is_off_machine(c.url), c.off) << c.url;
}

TEST(PlainHttpOffMachine, ClearTextIsRefusedBeyondLoopback) {
  struct Case {
    std::string url;
    bool refused;
  } cases[] = {
      {"http://192.0.2.1:7777", true},
      {"https://192.0.2.1:7777", false},
      {"HTTPS://box.example", false},
      {"http://127.0.0.1:7777", false},
      {"http://127.3.4.5", false},
      {"http://LOCALHOST:1/x", false},
      {"http://[::1]:7777/", false},
      {"http://localhost.evil.example", true},
      {"http://127.0.0.1.evil.example", true},
      {"http://user@127.0.0.1:1", false},
      {"http://127.0.0.1@evil.example", true},
      {"ftp://127.0.0.1", true},
      {"192.0.2.1:7777", true},
      {"http://128.0.0.1", true},
      {"http://127.0.0.256", true},
      {"http://[::2]:1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plain_http_off_machine(c.url), c.refused) << c.url;
}

TEST(MaskKey, ShowsSixBytesAtMost) {
  EXPECT_EQ(mask_key("abcdef"), "***");
  EXPECT_EQ(mask_key(""), "***");
  EXPECT_EQ(mask_key("abcdefg"), "abcdef…");
  EXPECT_EQ(mask_key("e2e-admin-key"), "e2e-ad…");
  // "é" spans bytes 6 and 7: the cut falls back to the boundary before it.
  EXPECT_EQ(mask_key("abcdeéxyz"), "abcde…");
}

TEST(EncodePathSegment, KeepsUnreservedAndEncodesEveryOtherByte) {
  EXPECT_EQ(encode_path_segment("Aa0-._~"), "Aa0-._~");
  EXPECT_EQ(encode_path_segment("a b/c?d#e%f"), "a%20b%2Fc%3Fd%23e%25f");
  EXPECT_EQ(encode_path_segment("é"), "%C3%A9");
  EXPECT_EQ(encode_path_segment(".."), "..");
  EXPECT_EQ(encode_path_segment(std::string("\0\xff", 2)), "%00%FF");
}

TEST(TerminalSafe, EscapesEveryControlCharacter) {
  EXPECT_EQ(terminal_safe("plain name é"), "plain name é");
  EXPECT_EQ(terminal_safe("\x1b]0;pwned\x07"), "\\u{1b}]0;pwned\\u{7}");
  EXPECT_EQ(terminal_safe("a\nb\rc\td\x7f"), "a\\nb\\rc\\td\\u{7f}");
  EXPECT_EQ(terminal_safe("\xc2\x9b"
                          "31m"),
            "\\u{9b}31m");
  EXPECT_EQ(terminal_safe("bad \xff byte"), "bad \xef\xbf\xbd byte");
}

TEST(WireMeaning, ByKindEndAndDirection) {
  struct Case {
    std::string wire_kind, node_kind, direction, want;
  } cases[] = {
      {"DataAccess", "Vault", "out", "you can access its data"},
      {"DataAccess", "Table", "in", "you can access its data"},
      {"DataAccess", "Agent", "out", "you grant it access"},
      {"DataAccess", "Agent", "in", "grants you access"},
      {"Comms", "Agent", "in", "it can prompt you"},
      {"Comms", "Agent", "out", "you can prompt it"},
      {"Relation", "?", "out", "Relation →"},
      {"?", "?", "in", "? ←"},
  };
  for (const auto& c : cases) {
    WireView v{"id", "name", c.node_kind, c.wire_kind, c.direction};
    EXPECT_EQ(wire_meaning(v), c.want) << c.wire_kind << " " << c.node_kind << " " << c.direction;
  }
}

TEST(ProgramName, FileNameOfArgumentZero) {
  EXPECT_EQ(program_name({}), "vumo-cli");
  EXPECT_EQ(program_name({""}), "vumo-cli");
  EXPECT_EQ(program_name({"/usr/bin/"}), "vumo-cli");
  EXPECT_EQ(program_name({"/opt/x/jaxo"}), "jaxo");
  EXPECT_EQ(program_name({"vumo-cli-dev"}), "vumo-cli-dev");
  EXPECT_EQ(program_name({"/bin/\xff"}), "vumo-cli");
  EXPECT_EQ(with_program_name("jaxo", "vumo-cli x `vumo-cli y`"), "jaxo x `jaxo y`");
  EXPECT_EQ(with_program_name("vumo-cli-dev", "vumo-cli x"), "vumo-cli x");
  EXPECT_EQ(with_program_name("JAXO", "vumo-cli x"), "vumo-cli x");
}

}  // namespace
}  // namespace vumo::cli
