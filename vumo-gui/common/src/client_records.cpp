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
base::Result<HeldDoc> read_held_doc(std::string_view text) { return read_document<HeldDoc>(text); }
base::Result<Inv> read_inventory(std::string_view text) { return read_document<Inv>(text); }

base::Result<CheckpointMap> read_checkpoints(std::string_view text) {
  auto node = core::parse_json_text(text);
  if (!node) return std::move(node).take_error();
  CheckpointMap out;
  if (auto st = RecordMapCodec<Checkpoint>::read_strict(core::JNodeView(*node), out); !st) {
    return core::strict_detail::strict_error(st.error());
  }
  return out;
}

}  // namespace vumo::gui::common
