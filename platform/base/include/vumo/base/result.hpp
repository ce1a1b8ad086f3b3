#pragma once
// Result<T, E>: a value or an error. Failures are values; nothing throws
// across a module boundary.
//
//   Result<int> parse(std::string_view s);
//   if (auto r = parse(s); !r) log(r.error()); else use(*r);
//   return Err("bad port {}", port);   // converts to any Result<T>
//
// The error defaults to Error, a text; error() then gives the text itself. A
// component with a vocabulary of its own names it as E and error() gives
// that value (the transport's TransportError, the wire's decode failure):
//
//   Result<Packet, DecodeError> read(std::span<const uint8_t> bytes);
//   Result<void, int> write_all(int fd, std::string_view data);  // errno
//
// Promises: a Result holds exactly one of its value and its error; value()
// and error() are only called on the side it holds (asserted); VUMO_TRY
// passes an error on unchanged to an enclosing function with the same E.

#include <fmt/format.h>

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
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

namespace result_detail {

// What error() hands out: the text of an Error, any other error as it is.
template <class E>
struct ErrorView {
  static const E& of(const E& e) { return e; }
};
template <>
struct ErrorView<Error> {
  static const std::string& of(const Error& e) { return e.message; }
};

}  // namespace result_detail

template <class T = void, class E = Error>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, E>, "a Result's value and error types must differ");

 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E e) : v_(std::in_place_index<1>, std::move(e)) {}          // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(v_) : T(std::forward<U>(fallback));
  }

  decltype(auto) error() const {
    assert(!ok());
    return result_detail::ErrorView<E>::of(std::get<1>(v_));
  }
  E take_error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(E e) : err_(std::move(e)) {}  // NOLINT

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  decltype(auto) error() const {
    assert(!ok());
    return result_detail::ErrorView<E>::of(*err_);
  }
  // A success gives an empty error where E has one.
  E take_error() && {
    if constexpr (std::is_default_constructible_v<E>) {
      if (!err_) return E{};
    }
    assert(!ok());
    return std::move(*err_);
  }

 private:
  std::optional<E> err_;
};

// The successful Result<void>.
inline Result<void> Ok() { return {}; }

}  // namespace vumo::base

// Propagates an error: VUMO_TRY(r) returns r's error from the enclosing function.
#define VUMO_TRY(expr)                                                 \
  do {                                                                 \
    auto&& _vumo_try_r = (expr);                                       \
    if (!_vumo_try_r.ok()) return std::move(_vumo_try_r).take_error(); \
  } while (0)
