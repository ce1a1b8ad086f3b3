#include "vumo/gui/canvas/held_doc.hpp"

#include <optional>

#include "vumo/gui/ui/widgets.hpp"

namespace vumo::gui::canvas {
namespace {

using json = nlohmann::json;

constexpr std::array<uint8_t, 3> kGrey{85, 85, 85};

void write(std::string& out, const json& v, size_t depth) {
  const std::string pad(depth * 2, ' '), inner((depth + 1) * 2, ' ');
  if (!v.is_object() && !v.is_array()) {
    out += v.dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  const bool object = v.is_object();
  if (v.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  if (depth + 1 >= kHeldDocMaxDepth) {
    out += object ? "{…}" : "[…]";
    return;
  }
  out += object ? "{\n" : "[\n";
  size_t n = 0;
  for (auto it = v.begin(); it != v.end(); ++it, ++n) {
    if (n == kHeldDocMaxEntries) {
      out += inner + "…\n";
      break;
    }
    out += inner;
    if (object) out += json(it.key()).dump(-1, ' ', false, json::error_handler_t::replace) + ": ";
    write(out, *it, depth + 1);
    out += std::next(it) == v.end() ? "\n" : ",\n";
  }
  out += pad + (object ? "}" : "]");
}

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string held_payload_text(const json& payload) {
  std::string out;
  write(out, payload, 0);
  return out;
}

std::vector<HeldDocLine> held_doc_lines(std::string_view text) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return {{"unparseable held doc — raw content below", 9, std::array<uint8_t, 3>{204, 102, 102}},
            {std::string(text), 9, std::nullopt}};
  const auto held = doc.find("held");
  if (held == doc.end() || !held->is_object()) return {{"empty — nothing held here", 9, kGrey}};
  std::vector<HeldDocLine> out;
  std::string header = "held";
  if (auto role = doc.find("role"); role != doc.end() && role->is_string()) header += " · " + role->get<std::string>();
  if (auto ev = doc.find("eval"); ev != doc.end() && ev->is_object())
    if (auto d = ev->find("disposition"); d != ev->end() && d->is_string()) header += " · " + d->get<std::string>();
  out.push_back({header, 10, std::nullopt});
  const auto payload = held->find("payload");
  const json value = payload == held->end() ? json() : *payload;
  if (value.is_object() || value.is_array()) {
    out.push_back({held_payload_text(value), 9, std::nullopt, false, true});
  } else if (value.is_null()) {
    out.push_back({"empty payload (null) — the envelope traveled with no content", 9, kGrey});
  } else if (value.is_string()) {
    const std::string s = value.get<std::string>();
    const std::string t = trimmed(s);
    if (t.starts_with("http://") || t.starts_with("https://")) {
      out.push_back({t, 10, std::nullopt, true});
      out.push_back({"link artifact — inline preview is the next type this renderer learns", 8, kGrey});
    } else {
      out.push_back({s, 10, std::nullopt, false, true});
    }
  } else {
    out.push_back({value.dump(), 11, std::nullopt});
  }
  return out;
}

void draw_held_doc(std::string_view text, std::string_view salt) {
  for (const auto& line : held_doc_lines(text)) {
    const std::optional<ui::Rgba8> colour =
        line.colour ? std::optional<ui::Rgba8>(ui::Rgba8{(*line.colour)[0], (*line.colour)[1], (*line.colour)[2], 255})
                    : std::nullopt;
    const float scale = line.size / 13.0f;
    if (line.scrolled) {
      ui::spacing(4);
      ui::ScrollRegion region(std::string(salt) + (line.size == 9 ? "-json" : "-text"), 220);
      ui::label(line.text, colour, scale);
    } else {
      ui::label(line.text, line.link ? std::optional<ui::Rgba8>(ui::Rgba8{74, 158, 255, 255}) : colour, scale);
    }
  }
}

}  // namespace vumo::gui::canvas
