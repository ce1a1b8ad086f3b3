#include "vumo/engine/commands/cmd_render.hpp"

#include <fmt/format.h>

#include <cmath>
#include <type_traits>

#include "vumo/base/utf8.hpp"
#include "vumo/fields/fields.hpp"
#include "vumo/protocol/component_fields.hpp"

namespace vumo::engine::commands {

namespace {

constexpr std::string_view kMask = "***";

using fields::IsOptional;
using fields::IsPair;
using fields::IsVariant;
template <class T>
constexpr bool kIsSequence = fields::IsVector<T>::value || fields::IsArray<T>::value;

template <class T>
void render_value(std::string& out, const T& v);

// Renders a record's fields as "{ a: 1, b: 2 }" (or nothing for no fields).
struct FieldRenderer {
  std::string& out;
  bool first = true;
  template <class F, class R>
  void operator()(std::string_view name, const F& field, const R&) {
    out += first ? " { " : ", ";
    first = false;
    out += name;
    out += ": ";
    render_value(out, field);
  }
};

template <class R>
void render_record(std::string& out, std::string_view name, const R& rec) {
  out += name;
  FieldRenderer fr{out};
  fields::visit(rec, fr);
  if (!fr.first) out += " }";
}

template <class T>
void render_value(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    out += base::debug_quoted(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += fmt::format("{}", static_cast<std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(v))
      out += "NaN";
    else if (std::isinf(v))
      out += v > 0 ? "inf" : "-inf";
    else if (v == std::floor(v) && std::fabs(v) < 1e16)
      out += fmt::format("{:.1f}", v);
    else
      out += fmt::format("{}", v);
  } else if constexpr (IsOptional<T>::value) {
    if (!v) {
      out += "None";
    } else {
      out += "Some(";
      render_value(out, *v);
      out += ")";
    }
  } else if constexpr (kIsSequence<T>) {
    out += "[";
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      render_value(out, e);
    }
    out += "]";
  } else if constexpr (IsPair<T>::value) {
    out += "(";
    render_value(out, v.first);
    out += ", ";
    render_value(out, v.second);
    out += ")";
  } else if constexpr (std::is_enum_v<T>) {
    out += protocol::enum_name(v);
  } else if constexpr (IsVariant<T>::value) {
    std::visit([&](const auto& alt) { render_record(out, std::decay_t<decltype(alt)>::kName, alt); }, v);
  } else if constexpr (fields::Record<T>) {
    if constexpr (requires { T::kName; })
      render_record(out, T::kName, v);
    else
      render_record(out, "", v);
  } else {
    static_assert(sizeof(T) == 0, "no debug rendering for this field type");
  }
}

void mask_trigger(protocol::TriggerConfig& config) {
  if (auto* hook = std::get_if<protocol::trigger::Webhook>(&config)) {
    if (hook->secret) hook->secret = std::string(kMask);
  } else if (auto* fetch = std::get_if<protocol::trigger::HttpFetch>(&config)) {
    for (auto& [name, value] : fetch->headers) value = std::string(kMask);
  }
}

}  // namespace

bool cmd_holds_secrets(const net::Cmd& cmd) { return std::holds_alternative<net::cmd::UpdateTrigger>(cmd); }

net::Cmd mask_cmd_secrets(net::Cmd cmd) {
  if (auto* u = std::get_if<net::cmd::UpdateTrigger>(&cmd)) mask_trigger(u->config);
  return cmd;
}

std::string render_cmd(const net::Cmd& cmd) {
  std::string out;
  auto render = [&](const auto& c) { render_record(out, std::decay_t<decltype(c)>::kName, c); };
  if (cmd_holds_secrets(cmd))
    std::visit(render, mask_cmd_secrets(cmd));
  else
    std::visit(render, cmd);
  return out;
}

}  // namespace vumo::engine::commands
