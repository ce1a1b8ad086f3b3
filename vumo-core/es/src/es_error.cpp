#include "vumo/core/es/es_error.hpp"

namespace vumo::core::es {

std::string display_es_error(const EsError& error) {
  switch (error.code) {
    case EsError::Code::NotImplemented:
      return "NOT_IMPLEMENTED: public surface `" + error.text + "` (vumo-es red phase)";
    case EsError::Code::BeltFull:
      return "BELT_FULL";
    case EsError::Code::Conflict:
      return "CONFLICT: belt head moved past expected_offset";
    case EsError::Code::Empty:
      return "EMPTY: no available envelope at belt head";
    case EsError::Code::StaleLease:
      return "STALE_LEASE";
    case EsError::Code::InvalidArg:
      return "INVALID_ARG: " + error.text;
    case EsError::Code::Io:
      return "IO: " + error.text;
  }
  return "IO: " + error.text;
}

}  // namespace vumo::core::es
