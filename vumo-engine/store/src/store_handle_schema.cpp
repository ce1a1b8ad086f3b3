#include "vumo/engine/store/store_handle.hpp"

namespace vumo::engine::store {

// Every definition is guarded, so the text runs unchanged at every start: a new
// store gets every table, an older one only what it lacks. The text only ever
// grows by appending; a changed type or index is never applied to a store that
// already has the definition.
//
// The text is kept in system_schema.surql and compiled in from there, so the
// database's own tests run the very text the engine runs.
const std::string& system_schema_text() {
  static const std::string kText =
#include "system_schema.inc"
      ;
  return kText;
}

}  // namespace vumo::engine::store
