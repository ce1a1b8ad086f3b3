#pragma once
// EsError: the error of every ES engine operation and of the fold.
//
//   EsError e = EsError::io("snapshot decode: missing field `loops`");
//   display_es_error(e);  // "IO: snapshot decode: missing field `loops`"
#include <cstdint>
#include <string>
#include <utility>

namespace vumo::core::es {

struct EsError {
  // The variants' order is fixed; the payload text is used by NotImplemented,
  // InvalidArg and Io only.
  enum class Code : uint8_t { NotImplemented = 0, BeltFull, Conflict, Empty, StaleLease, InvalidArg, Io };
  Code code = Code::Io;
  std::string text;

  static EsError io(std::string text) { return EsError{Code::Io, std::move(text)}; }
  static EsError invalid_arg(std::string text) { return EsError{Code::InvalidArg, std::move(text)}; }
  static EsError not_implemented(std::string surface) { return EsError{Code::NotImplemented, std::move(surface)}; }
  bool operator==(const EsError&) const = default;
};

// "BELT_FULL", "CONFLICT: belt head moved past expected_offset", "EMPTY: no
// available envelope at belt head", "STALE_LEASE", "NOT_IMPLEMENTED: public
// surface `<x>` (vumo-es red phase)", "INVALID_ARG: <x>", "IO: <x>".
std::string display_es_error(const EsError& error);

}  // namespace vumo::core::es
