#include "vumo/core/prompt_envelope.hpp"

#include "vumo/base/utf8.hpp"

namespace vumo::core {
namespace {

constexpr std::string_view kOpen = "<AgentPrompt";
constexpr std::string_view kClose = "</AgentPrompt>";
constexpr std::string_view kCloseEscaped = "<\\/AgentPrompt>";
constexpr std::string_view kPlainHeader = "[MESSAGE FROM ";

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// The UTF-8 character before byte `i`, if it is white space.
bool white_space_before(std::string_view s, size_t i) {
  if (i == 0) return false;
  size_t start = i - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && i - start < 4) --start;
  std::string_view ch = s.substr(start, i - start);
  return base::utf8_trim(ch).empty();
}

bool white_space_at(std::string_view s, size_t i) {
  for (size_t len = 1; len <= 4 && i + len <= s.size(); ++len) {
    std::string_view ch = s.substr(i, len);
    if (base::utf8_valid(ch)) return base::utf8_trim(ch).empty();
  }
  return false;
}

std::string_view trim_start(std::string_view s) {
  std::string_view t = base::utf8_trim(s);
  if (t.empty()) return t;
  return s.substr(static_cast<size_t>(t.data() - s.data()));
}

std::optional<ParsedAgentPrompt> parse_plain(std::string_view text) {
  std::string_view rest = trim_start(text);
  if (rest.substr(0, kPlainHeader.size()) != kPlainHeader) return std::nullopt;
  rest.remove_prefix(kPlainHeader.size());
  size_t close = rest.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  ParsedAgentPrompt out;
  out.from = std::string(rest.substr(0, close));
  std::string_view body = rest.substr(close + 1);
  if (!body.empty() && body.front() == ' ') body.remove_prefix(1);
  out.body = std::string(body);
  return out;
}

}  // namespace

std::string escape_prompt_attr(std::string_view value) {
  std::string s = replace_all(value, "&", "&amp;");
  s = replace_all(s, "<", "&lt;");
  s = replace_all(s, ">", "&gt;");
  return replace_all(s, "\"", "&quot;");
}

std::string render_agent_prompt(std::string_view id, std::string_view from, std::string_view body) {
  std::string out(kOpen);
  if (!id.empty()) {
    out += " id=\"";
    out += escape_prompt_attr(id);
    out += '"';
  }
  out += " from=\"";
  out += escape_prompt_attr(from);
  out += "\">";
  out += replace_all(body, kClose, kCloseEscaped);
  out += kClose;
  return out;
}

std::optional<std::string> read_agent_prompt_attr(std::string_view attrs, std::string_view name) {
  std::string needle = std::string(name) + "=\"";
  size_t from = 0;
  for (;;) {
    size_t hit = attrs.find(needle, from);
    if (hit == std::string_view::npos) return std::nullopt;
    size_t value_start = hit + needle.size();
    size_t value_end = attrs.find('"', value_start);
    if (value_end == std::string_view::npos) return std::nullopt;
    if (hit == 0 || white_space_before(attrs, hit)) {
      std::string v = replace_all(attrs.substr(value_start, value_end - value_start), "&quot;", "\"");
      v = replace_all(v, "&gt;", ">");
      v = replace_all(v, "&lt;", "<");
      return replace_all(v, "&amp;", "&");
    }
    from = value_end + 1;
  }
}

std::optional<ParsedAgentPrompt> parse_agent_prompt(std::string_view text) {
  size_t open = text.find(kOpen);
  if (open != std::string_view::npos) {
    size_t after = open + kOpen.size();
    if (after < text.size() && (text[after] == '>' || white_space_at(text, after))) {
      size_t gt = text.find('>', after);
      if (gt != std::string_view::npos) {
        size_t close = text.find(kClose, gt + 1);
        if (close != std::string_view::npos) {
          std::string_view attrs = text.substr(after, gt - after);
          ParsedAgentPrompt out;
          out.id = read_agent_prompt_attr(attrs, "id").value_or("");
          out.from = read_agent_prompt_attr(attrs, "from").value_or("");
          out.body = replace_all(text.substr(gt + 1, close - gt - 1), kCloseEscaped, kClose);
          return out;
        }
      }
    }
  }
  return parse_plain(text);
}

}  // namespace vumo::core
