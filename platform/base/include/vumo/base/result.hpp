#pragma once
// Result<T>: a value or an error text. Failures are values; nothing throws
// across a module boundary.
//
//   Result<int> parse(std::string_view s);
//   if (auto r = parse(s); !r) log(r.error()); else use(*r);
//   return Err("bad port {}", port);   // converts to any Result<T>

#include <fmt/format.h>

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace vumo::base {

// An error text; converts implicitly to any Result<T>.
struct Error {
  std::string message;
};

template <class... Args>
Error Err(fmt::format_string<Args...> f, Args&&... args) {
  return Error{fmt::format(f, std::forward<Args>(args)...)};
}
inline Error Err(std::string message) { return Error{std::move(message)}; }

template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& { return ok() ? std::get<0>(v_) : T(std::forward<U>(fallback)); }

  const std::string& error() const { assert(!ok()); return std::get<1>(v_).message; }
  Error take_error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { assert(failed_); return err_.message; }
  Error take_error() && { return std::move(err_); }

 private:
  Error err_;
  bool failed_ = false;
};

// The successful Result<void>.
inline Result<void> Ok() { return {}; }

}  // namespace vumo::base

// Propagates an error: VUMO_TRY(r) returns r's error from the enclosing function.
#define VUMO_TRY(expr)                                              \
  do {                                                              \
    auto&& _vumo_try_r = (expr);                                    \
    if (!_vumo_try_r.ok()) return std::move(_vumo_try_r).take_error(); \
  } while (0)
