#include "vumo/core/prompt_envelope.hpp"

#include <gtest/gtest.h>

#include "vumo/core/types.hpp"

namespace vumo::core {
namespace {

TEST(PromptEnvelope, RenderForms) {
  EXPECT_EQ(render_agent_prompt("", "", "hi"), "<AgentPrompt from=\"\">hi</AgentPrompt>");
  EXPECT_EQ(render_agent_prompt("d1", "a\"<>&'", "x</AgentPrompt>y"),
            "<AgentPrompt id=\"d1\" from=\"a&quot;&lt;&gt;&amp;'\">x<\\/AgentPrompt>y</AgentPrompt>");
}

TEST(PromptEnvelope, RoundTrips) {
  const ParsedAgentPrompt cases[] = {
      {"", "alice", "plain body"},
      {"id-1", "a\"b<c>d&e", "multi\nline\tbody"},
      {"x&amp;y", "&quot;", ""},
      {"7", "s", "contains </AgentPrompt> twice </AgentPrompt>"},
      {"ü", "✓ sender", "<AgentPrompt from=\"inner\">nested"},
  };
  for (const ParsedAgentPrompt& c : cases) {
    auto back = parse_agent_prompt(render_agent_prompt(c.id, c.from, c.body));
    ASSERT_TRUE(back) << c.body;
    EXPECT_EQ(*back, c);
  }
}

TEST(PromptEnvelope, ParseCases) {
  struct Case {
    std::string text;
    std::optional<ParsedAgentPrompt> want;
  };
  const Case cases[] = {
      {"noise <AgentPrompt id=\"1\" from=\"b\">body</AgentPrompt> trailing", ParsedAgentPrompt{"1", "b", "body"}},
      {"<AgentPrompt>just</AgentPrompt>", ParsedAgentPrompt{"", "", "just"}},
      {"<AgentPrompt from=\"s\">already <\\/AgentPrompt> escaped</AgentPrompt>",
       ParsedAgentPrompt{"", "s", "already </AgentPrompt> escaped"}},
      {"<AgentPrompts from=\"x\">a</AgentPrompts> <AgentPrompt from=\"y\">b</AgentPrompt>", std::nullopt},
      {"<AgentPrompt from=\"x\">no close", std::nullopt},
      {"<AgentPrompt from=\"x\">no close [MESSAGE FROM z] w", std::nullopt},
      {"  [MESSAGE FROM bob] hello", ParsedAgentPrompt{"", "bob", "hello"}},
      {"[MESSAGE FROM bob]hello", ParsedAgentPrompt{"", "bob", "hello"}},
      {"[MESSAGE FROM bob]  hello", ParsedAgentPrompt{"", "bob", " hello"}},
      {"\xe2\x80\x83[MESSAGE FROM bob] x", ParsedAgentPrompt{"", "bob", "x"}},
      {"[message from bob] x", std::nullopt},
      {"[MESSAGE FROM bob", std::nullopt},
      {"<AgentPrompt xid=\"no\" id=\"yes\" from=\"f\">b</AgentPrompt>", ParsedAgentPrompt{"yes", "f", "b"}},
      {"<AgentPrompt id='1' from=\"f\">b</AgentPrompt>", ParsedAgentPrompt{"", "f", "b"}},
      {"<AgentPrompt id=1 from=\"f\">b</AgentPrompt>", ParsedAgentPrompt{"", "f", "b"}},
      {"<AgentPrompt\tfrom=\"tab\">b</AgentPrompt>", ParsedAgentPrompt{"", "tab", "b"}},
      {"<AgentPrompt", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_agent_prompt(c.text), c.want) << c.text;
}

TEST(PromptEnvelope, AttributeReader) {
  EXPECT_EQ(read_agent_prompt_attr(" id=\"a&amp;lt;\"", "id"), "a&lt;");
  EXPECT_EQ(read_agent_prompt_attr(" id=\"unterminated", "id"), std::nullopt);
  EXPECT_EQ(read_agent_prompt_attr(" from=\"1\" from=\"2\"", "from"), "1");
  EXPECT_EQ(read_agent_prompt_attr("id=\"start\"", "id"), "start");
  EXPECT_EQ(read_agent_prompt_attr(" pid=\"x\"", "id"), std::nullopt);
}

TEST(Identifiers, SanitizeAndSlug) {
  const std::pair<const char*, const char*> sanitize[] = {
      {"  My Vault!  ", "My_Vault_"},
      {"über", "_ber"},
      {"", "_"},
      {" \t ", "_"},
      {"a _ b", "a___b"},
      {"x.y:z-1", "x.y:z-1"},
      {"a\xe2\x9c\x93\xe2\x9c\x93"
       "b",
       "a_b"},
  };
  for (const auto& [in, want] : sanitize) EXPECT_EQ(sanitize_identifier(in), want) << in;

  std::string digits64(64, '7');
  std::string long_word = std::string(64, 'a') + " tail";
  const std::pair<std::string, std::string> slug[] = {
      {"  Hello, World!  ", "hello_world"},
      {"2024 sales", "c2024_sales"},
      {"Ünïcode", "n_code"},
      {"!!!", "col"},
      {"", "col"},
      {digits64, "c" + std::string(63, '7')},
      {long_word, std::string(64, 'a')},
      {"--a--b--", "a_b"},
  };
  for (const auto& [in, want] : slug) EXPECT_EQ(make_slug(in), want) << in;
}

std::string repeated(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Identifiers, NodeNamesRefuseControlCharactersAndLengthsPastTheLimit) {
  const std::string controls = "new_name must not contain control characters";
  const auto too_long = [](size_t n) {
    return "new_name must be at most 200 characters long (got " + std::to_string(n) + ")";
  };
  const struct {
    std::string name;
    std::string refusal;  // empty: the name may be used
  } cases[] = {
      {std::string("a\0b", 3), controls},
      {"a\x1f", controls},
      {"\x7f", controls},
      {"\xc2\x80", controls},
      {"x\xc2\x9fy", controls},
      {"\xc2\xa0", ""},
      {"caf\xc3\xa9", ""},  // U+00A0 and é are no controls
      {"\xc2"
       "A",
       ""},
      {"\"q\" \\ ' # [x]", ""},
      {"", ""},
      // The limit counts characters, not bytes: 200 of two, three or four
      // bytes each pass, one more of any is refused.
      {std::string(200, 'a'), ""},
      {std::string(201, 'a'), too_long(201)},
      {std::string(100000, 'x'), too_long(100000)},
      {repeated("\xc3\xa9", 200), ""},
      {repeated("\xe2\x82\xac", 200), ""},
      {repeated("\xf0\x9f\x99\x82", 200), ""},
      {repeated("\xf0\x9f\x99\x82", 201), too_long(201)},
      {repeated("\xc3\xa9", 199) + "ab", too_long(201)},
      {repeated("\xff", 201), too_long(201)},  // a stray byte counts as one
      {std::string(300, 'a') + "\n", controls},
  };
  for (const auto& c : cases) {
    const auto fault = node_name_fault("new_name", c.name);
    EXPECT_EQ(fault.value_or(""), c.refusal) << c.name.substr(0, 40) << " (" << c.name.size() << " bytes)";
  }
}

TEST(Identifiers, RandomShortId) {
  std::string a = random_short_id();
  ASSERT_EQ(a.size(), 8u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, random_short_id());
}

}  // namespace
}  // namespace vumo::core
