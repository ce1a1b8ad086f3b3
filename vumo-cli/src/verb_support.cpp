#include "verb_support.hpp"

#include <fcntl.h>
#include <locale.h>
#include <wctype.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "vumo/base/unique_fd.hpp"
#include "vumo/base/utf8.hpp"

#include "vumo/cli/request.hpp"

namespace vumo::cli {

Step<UrlBearer> engine_for_verb(Cli& cli) {
  auto target = resolve_target_or_local(cli);
  if (!target) return std::move(target).take_error();
  return reachable_target(cli, *target);
}

HttpRequest engine_request(std::string method, const UrlBearer& engine, std::string_view path) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = engine.url + std::string(path);
  request.headers = engine_headers(engine.bearer, true);
  return request;
}

std::string encode_key_path(std::string_view key) {
  std::string out;
  for (size_t start = 0;;) {
    const size_t slash = key.find('/', start);
    out += encode_path_segment(key.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

std::string join_words(const std::vector<std::string>& words, std::string_view separator, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) {
    if (i > from) out += separator;
    out += words[i];
  }
  return out;
}

base::Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::Err(std::strerror(errno));
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Err(std::strerror(errno));
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<size_t>(n));
  }
}

std::string terminal_safe_lines(std::string_view text) {
  std::string out;
  for (;;) {
    const size_t end = text.find('\n');
    out += terminal_safe(text.substr(0, end));
    if (end == std::string_view::npos) return out;
    out += '\n';
    text.remove_prefix(end + 1);
  }
}

namespace {

locale_t unicode_ctype() {
  static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::u32string decode_utf8(std::string_view text) {
  const std::string clean = base::utf8_lossy(text);
  std::u32string out;
  for (size_t i = 0; i < clean.size();) {
    const auto lead = static_cast<unsigned char>(clean[i]);
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(clean[i + k]) & 0x3F);
    out += c;
    i += len;
  }
  return out;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const locale_t loc = unicode_ctype();
  return loc != nullptr && ::iswalnum_l(static_cast<wint_t>(c), loc) != 0;
}

char32_t simple_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
  const locale_t loc = unicode_ctype();
  return loc == nullptr ? c : static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), loc));
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  for (char32_t c : decode_utf8(text)) base::utf8_append(out, simple_lower(c));
  return out;
}

}  // namespace vumo::cli
