#include "vumo/gui/panels/held_doc_view.hpp"

#include <fmt/format.h>

#include "bounded_doc.hpp"
#include "vumo/gui/canvas/held_doc.hpp"
#include "vumo/gui/common/client_records.hpp"
#include "vumo/gui/panels/engine_log.hpp"
#include "vumo/gui/panels/side_panel_model.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::panels {
namespace {

void read_payload(const nlohmann::json& value, HeldView& out) {
  if (value.is_null()) {
    out.payload = HeldView::Payload::Null;
  } else if (value.is_string()) {
    const std::string s = value.get<std::string>();
    const std::string t(trim_space(s));
    const bool link = t.starts_with("http://") || t.starts_with("https://");
    out.payload = link ? HeldView::Payload::Link : HeldView::Payload::Text;
    out.payload_text = strip_controls(link ? t : s, !link);
  } else if (value.is_object() || value.is_array()) {
    out.payload = HeldView::Payload::Json;
    out.payload_text = strip_controls(canvas::held_payload_text(value), true);
  } else {
    out.payload = HeldView::Payload::Scalar;
    out.payload_text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace

std::optional<VerdictText> verdict_text(const std::optional<std::string>& verdict, std::optional<float> score) {
  if (!verdict) return std::nullopt;
  VerdictText out;
  if (*verdict == "Approve")
    out = {"\u2713 approved", theme::kOkSoft};
  else if (*verdict == "Reject")
    out = {"\u2717 rejected", theme::kRejected};
  else
    out = {"judged (unreadable by this build)", theme::kGold};
  if (score) out.text += fmt::format(" \u00b7 {:.2f}", *score);
  return out;
}

void draw_held_header(const HeldHeader& header) {
  ui::text("\U0001F4E6 " + header.label, theme::kSand, 10);
  if (header.sub_label) {
    ui::same_line();
    ui::text(*header.sub_label, theme::kSlate, 8);
  }
  if (header.in_hand) {
    ui::same_line();
    ui::text("in hand", theme::kTextMuted, 8);
  }
  if (const auto v = verdict_text(header.verdict, header.score)) {
    ui::same_line();
    ui::text(v->text, v->colour, 9);
  }
}

void draw_held_text_body(std::string_view text) { ui::text(text, theme::kText, 10, true); }

void draw_held_json_body(std::string_view json_text) { ui::text(json_text, theme::kText, 9); }

HeldView read_held_view(std::string_view text) {
  HeldView out;
  const auto doc = read_bounded_document<common::HeldDoc>(text);
  if (!doc) {
    out.state = HeldView::State::Unparseable;
    out.raw = raw_document_text(text);
    return out;
  }
  if (!doc->held) return out;
  out.state = HeldView::State::Held;
  out.header.label = strip_controls(doc->held->item_id, false);
  if (doc->role) out.header.sub_label = strip_controls(*doc->role, false);
  out.header.in_hand = doc->held->leased;
  if (doc->eval) {
    out.header.verdict = doc->eval->disposition;
    out.header.score = doc->eval->scalar;
  }
  read_payload(doc->held->payload, out);
  return out;
}

void draw_held_doc_view(std::string_view text, std::string_view salt, PanelIntents& out) {
  const HeldView view = read_held_view(text);
  if (view.state == HeldView::State::Unparseable) {
    ui::text("unparseable held doc \u2014 raw content below", theme::kRefusal, 9);
    ui::text(view.raw, theme::kText, 9, true);
    return;
  }
  if (view.state == HeldView::State::Empty) {
    ui::text("empty \u2014 nothing held here", theme::kTextMuted, 9);
    return;
  }
  draw_held_header(view.header);
  ui::spacing(4);
  switch (view.payload) {
    case HeldView::Payload::Null:
      ui::text("empty payload (null) \u2014 the envelope traveled with no content", theme::kTextMuted, 9, true);
      break;
    case HeldView::Payload::Link:
      if (ui::link(view.payload_text, theme::kInfo, 10)) out.open_url = view.payload_text;
      ui::text("link artifact \u2014 inline preview is the next type this renderer learns", theme::kTextMuted, 8, true);
      break;
    case HeldView::Payload::Text: {
      ui::ScrollRegion scroll(std::string("text") + std::string(salt), 220);
      draw_held_text_body(view.payload_text);
      break;
    }
    case HeldView::Payload::Json: {
      ui::ScrollRegion scroll(std::string("json") + std::string(salt), 220);
      draw_held_json_body(view.payload_text);
      break;
    }
    case HeldView::Payload::Scalar:
      ui::text(view.payload_text, theme::kText, 11);
      break;
  }
}

}  // namespace vumo::gui::panels
