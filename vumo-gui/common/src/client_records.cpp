#include "vumo/gui/common/client_records.hpp"

namespace vumo::gui::common {
namespace {

template <class T>
base::Result<T> read_document(std::string_view text) {
  auto node = core::parse_json_text(text);
  if (!node) return std::move(node).take_error();
  return core::read_strict<T>(core::JNodeView(*node));
}

}  // namespace

base::Result<Manifest> read_manifest(std::string_view text) { return read_document<Manifest>(text); }

}  // namespace vumo::gui::common
