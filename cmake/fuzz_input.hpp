#pragma once
// What the fuzz harnesses share: a broken promise aborts with what broke,
// and an input is read as a choice and a few pieces.
//
//   vumo::fuzz::Input in(data, size);
//   switch (in.choice(3)) { ... }           // the first byte: 'a' is 0, 'b' is 1, ...
//   std::string_view method = in.piece();   // up to the next NUL byte
//   std::string_view rest = in.rest();      // everything left, NULs included
//   vumo::fuzz::check(ok, "what must hold", detail);
//
// Seeds stay readable text that way: "a" + the text of the first kind, "b"
// + the text of the second, pieces joined by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vumo::fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz finding: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) fail(what, detail);
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : text_(reinterpret_cast<const char*>(data), size) {}

  // 0..n-1 from the first byte ('a' is 0, so seeds can name it); 0 for an
  // empty input. Takes the byte.
  unsigned choice(unsigned n) {
    if (text_.empty()) return 0;
    const auto byte = static_cast<unsigned char>(text_.front());
    text_.remove_prefix(1);
    return static_cast<unsigned>(static_cast<unsigned char>(byte - 'a')) % n;
  }

  // The bytes up to the next NUL (taken with it), or all that is left.
  std::string_view piece() {
    const size_t nul = text_.find('\0');
    std::string_view out = text_.substr(0, nul);
    text_.remove_prefix(nul == std::string_view::npos ? text_.size() : nul + 1);
    return out;
  }

  std::string_view rest() {
    std::string_view out = text_;
    text_ = {};
    return out;
  }

  bool empty() const { return text_.empty(); }

 private:
  std::string_view text_;
};

}  // namespace vumo::fuzz
