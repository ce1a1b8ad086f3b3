#include "vumo/runtime/api/list_answer.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <random>
#include <stdexcept>

namespace vumo::runtime::api {

namespace {

uint32_t run_tag() {
  static const uint32_t tag = [] {
    std::random_device rd;
    return static_cast<uint32_t>(rd());
  }();
  return tag;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls `each` with every comma-separated member of a header's value, blanks
// around it taken off.
template <class F>
void for_each_member(std::string_view value, F&& each) {
  while (!value.empty()) {
    const size_t comma = value.find(',');
    each(trimmed(value.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The weight of one Accept-Encoding member ("gzip;q=0.5"): 1 without one,
// 0 for a weight that does not read as a number above zero.
bool weighs_above_zero(std::string_view params) {
  while (!params.empty()) {
    const size_t semi = params.find(';');
    std::string_view param = trimmed(params.substr(0, semi));
    if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
      std::string_view q = trimmed(param.substr(2));
      bool nonzero = false;
      for (char c : q) {
        if (c >= '1' && c <= '9')
          nonzero = true;
        else if (c != '0' && c != '.')
          return false;
      }
      return nonzero;
    }
    if (semi == std::string_view::npos) break;
    params.remove_prefix(semi + 1);
  }
  return true;
}

}  // namespace

std::string list_etag(uint64_t version) { return fmt::format("\"{:08x}-{}\"", run_tag(), version); }

std::string body_etag(std::string_view body) {
  // FNV-1a: a scoped answer is small, and the tag only has to change when
  // its bytes do.
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : body) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return fmt::format("\"{:08x}-b{:016x}\"", run_tag(), h);
}

bool holds_version(std::optional<std::string_view> if_none_match, std::string_view etag) {
  if (!if_none_match) return false;
  bool held = false;
  for_each_member(*if_none_match, [&](std::string_view tag) {
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == "*" || tag == etag) held = true;
  });
  return held;
}

bool accepts_gzip(std::optional<std::string_view> accept_encoding) {
  if (!accept_encoding) return false;
  // gzip named outweighs "*", whatever order they come in.
  std::optional<bool> named;
  std::optional<bool> any;
  for_each_member(*accept_encoding, [&](std::string_view member) {
    const size_t semi = member.find(';');
    const std::string_view coding = trimmed(member.substr(0, semi));
    const bool wanted = semi == std::string_view::npos || weighs_above_zero(member.substr(semi + 1));
    if (same_letters(coding, "gzip") || same_letters(coding, "x-gzip")) {
      named = wanted;
    } else if (coding == "*") {
      any = wanted;
    }
  });
  return named ? *named : any.value_or(false);
}

std::string gzip_pieces(std::initializer_list<std::string_view> pieces) {
  z_stream z{};
  // 15 + 16: a gzip header and trailer around the deflate stream; level 6
  // is zlib's own default, as a list is compressed once per version.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip: deflateInit2 failed");
  }
  size_t total = 0;
  for (std::string_view p : pieces) total += p.size();
  std::string out(deflateBound(&z, static_cast<uLong>(total)) + 64, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // Deflates what is given (none: the stream's end) until zlib has taken
  // all of it, or, at the end, written all of it.
  auto run = [&](int flush) {
    for (;;) {
      if (z.avail_out == 0) {
        const size_t used = out.size();
        out.resize(used * 2);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        z.avail_out = static_cast<uInt>(out.size() - used);
      }
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) {
        deflateEnd(&z);
        throw std::runtime_error("gzip: deflate failed");
      }
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return;
    }
  };
  for (std::string_view p : pieces) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.data()));
    z.avail_in = static_cast<uInt>(p.size());
    run(Z_NO_FLUSH);
  }
  z.avail_in = 0;
  run(Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace vumo::runtime::api
