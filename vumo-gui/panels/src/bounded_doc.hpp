#pragma once
// A document written by engine code that handles outside data, read with
// bounds: over kMaxDocumentBytes or nested deeper than kMaxDocumentDepth it
// is not read at all, so neither the frame nor the stack pays for it.

#include <optional>
#include <string_view>

#include "vumo/core/strict_json.hpp"
#include "vumo/core/strict_read.hpp"
#include "vumo/gui/panels/inspectors.hpp"

namespace vumo::gui::panels {

template <class T>
std::optional<T> read_bounded_document(std::string_view text) {
  if (text.size() > kMaxDocumentBytes) return std::nullopt;
  auto node = core::parse_json_text(text, kMaxDocumentDepth);
  if (!node) return std::nullopt;
  auto value = core::read_strict<T>(core::JNodeView(*node));
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace vumo::gui::panels
