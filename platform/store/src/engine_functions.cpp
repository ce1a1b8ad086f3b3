// Built-in functions and casts.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "engine.hpp"

namespace vumo::db {
namespace {

using Args = std::vector<Value>;
using Fn = base::Result<Value> (*)(Args&, EvalCtx&);

base::Error arg_error(std::string_view fn, std::string_view want) {
  return base::Err("Incorrect arguments for function {}(). {}", fn, want);
}

const Value& arg(const Args& a, size_t i) {
  static const Value kNone;
  return i < a.size() ? a[i] : kNone;
}

// Numbers of a value: the elements of an array, or the value itself.
std::vector<Value> numbers(const Value& v) {
  std::vector<Value> out;
  if (v.is_array()) {
    for (const auto& e : v.as_array()) {
      if (e.is_number()) out.push_back(e);
    }
  } else if (v.is_number()) {
    out.push_back(v);
  }
  return out;
}

base::Result<Value> fn_count(Args& a, EvalCtx&) {
  if (a.empty()) return Value(int64_t{1});
  const Value& v = a[0];
  if (v.is_array()) {
    int64_t n = 0;
    for (const auto& e : v.as_array()) n += e.truthy() ? 1 : 0;
    return Value(n);
  }
  return Value(int64_t{v.truthy() ? 1 : 0});
}

base::Result<Value> fn_sum(Args& a, EvalCtx&) {
  int64_t isum = 0;
  double fsum = 0;
  bool is_float = false;
  for (const auto& n : numbers(arg(a, 0))) {
    if (n.is_float() || is_float) {
      if (!is_float) fsum = static_cast<double>(isum);
      is_float = true;
      fsum += n.as_number();
    } else if (__builtin_add_overflow(isum, n.as_int(), &isum)) {
      return base::Err("math::sum overflowed");
    }
  }
  return is_float ? Value(fsum) : Value(isum);
}

base::Result<Value> fn_max(Args& a, EvalCtx&) {
  auto ns = numbers(arg(a, 0));
  if (ns.empty()) return Value();
  return *std::max_element(ns.begin(), ns.end(), [](const Value& x, const Value& y) { return compare(x, y) < 0; });
}

base::Result<Value> fn_min(Args& a, EvalCtx&) {
  auto ns = numbers(arg(a, 0));
  if (ns.empty()) return Value();
  return *std::min_element(ns.begin(), ns.end(), [](const Value& x, const Value& y) { return compare(x, y) < 0; });
}

base::Result<Value> fn_mean(Args& a, EvalCtx&) {
  auto ns = numbers(arg(a, 0));
  if (ns.empty()) return Value(std::nan(""));
  double s = 0;
  for (const auto& n : ns) s += n.as_number();
  return Value(s / static_cast<double>(ns.size()));
}

base::Result<Value> fn_record_id(Args& a, EvalCtx&) {
  const Value& v = arg(a, 0);
  if (!v.is_record())
    return arg_error("record::id", "Argument 1 was the wrong type. Expected a record but found " + display(v));
  const auto& key = v.as_record().key;
  if (const auto* i = std::get_if<int64_t>(&key)) return Value(*i);
  return Value(std::get<std::string>(key));
}

base::Result<Value> fn_record_tb(Args& a, EvalCtx&) {
  const Value& v = arg(a, 0);
  if (!v.is_record())
    return arg_error("record::tb", "Argument 1 was the wrong type. Expected a record but found " + display(v));
  return Value(v.as_record().table);
}

base::Result<Value> fn_type_record(Args& a, EvalCtx&) {
  const Value& t = arg(a, 0);
  const Value& k = arg(a, 1);
  if (t.is_record() && k.is_none()) return t;
  if (!t.is_string() || t.as_string().empty()) {
    return arg_error("type::record", "Expected a table name as argument 1, found " + display(t));
  }
  if (k.is_none() && a.size() < 2) {
    const auto colon = t.as_string().find(':');
    if (colon == std::string::npos || colon == 0)
      return arg_error("type::record", "Expected a record id text such as 'table:key'");
    return Value(RecordId{t.as_string().substr(0, colon), t.as_string().substr(colon + 1)});
  }
  if (k.is_string()) return Value(RecordId{t.as_string(), k.as_string()});
  if (k.is_int()) return Value(RecordId{t.as_string(), k.as_int()});
  if (k.is_record()) return Value(RecordId{t.as_string(), k.as_record().key});
  return arg_error("type::record", "Expected a text or integer key as argument 2, found " + display(k));
}

base::Result<Value> string_pair(Args& a, std::string_view fn, bool (*test)(std::string_view, std::string_view)) {
  const Value& s = arg(a, 0);
  const Value& p = arg(a, 1);
  if (!s.is_string() || !p.is_string()) {
    // A non-text subject (an integer record key, a missing field) simply
    // does not match, so filters over mixed rows keep working.
    if (s.is_string() || s.is_nullish() || s.is_number()) return Value(false);
    return arg_error(fn, "Expected two texts");
  }
  return Value(test(s.as_string(), p.as_string()));
}

base::Result<Value> fn_starts_with(Args& a, EvalCtx&) {
  return string_pair(a, "string::starts_with", [](std::string_view s, std::string_view p) { return s.starts_with(p); });
}
base::Result<Value> fn_ends_with(Args& a, EvalCtx&) {
  return string_pair(a, "string::ends_with", [](std::string_view s, std::string_view p) { return s.ends_with(p); });
}
base::Result<Value> fn_str_contains(Args& a, EvalCtx&) {
  return string_pair(a, "string::contains",
                     [](std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; });
}

base::Result<Value> fn_case(Args& a, bool upper) {
  const Value& s = arg(a, 0);
  if (!s.is_string()) return arg_error(upper ? "string::uppercase" : "string::lowercase", "Expected a text");
  std::string out = s.as_string();
  for (auto& c : out)
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                : std::tolower(static_cast<unsigned char>(c)));
  return Value(std::move(out));
}
base::Result<Value> fn_lower(Args& a, EvalCtx&) { return fn_case(a, false); }
base::Result<Value> fn_upper(Args& a, EvalCtx&) { return fn_case(a, true); }

base::Result<Value> fn_len(Args& a, EvalCtx&) {
  const Value& v = arg(a, 0);
  if (v.is_string()) return Value(static_cast<int64_t>(v.as_string().size()));
  if (v.is_array()) return Value(static_cast<int64_t>(v.as_array().size()));
  if (v.is_object()) return Value(static_cast<int64_t>(v.as_object().size()));
  return Value(int64_t{0});
}

base::Result<Value> fn_concat(Args& a, EvalCtx&) {
  std::string out;
  for (const auto& v : a) out += v.is_string() ? v.as_string() : (v.is_nullish() ? "" : display(v));
  return Value(std::move(out));
}

void flatten_into(const Value& v, Array& out) {
  if (v.is_array()) {
    for (const auto& e : v.as_array()) flatten_into(e, out);
  } else {
    out.push_back(v);
  }
}

base::Result<Value> fn_distinct(Args& a, EvalCtx&) {
  Array out;
  if (!arg(a, 0).is_array()) return Value(Array{arg(a, 0)});
  for (const auto& e : arg(a, 0).as_array()) {
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
  }
  return Value(std::move(out));
}

base::Result<Value> fn_group(Args& a, EvalCtx& ctx) {
  Array flat;
  flatten_into(arg(a, 0), flat);
  Args d{Value(std::move(flat))};
  return fn_distinct(d, ctx);
}

base::Result<Value> fn_flatten(Args& a, EvalCtx&) {
  Array out;
  if (arg(a, 0).is_array()) {
    for (const auto& e : arg(a, 0).as_array()) {
      if (e.is_array())
        out.insert(out.end(), e.as_array().begin(), e.as_array().end());
      else
        out.push_back(e);
    }
  }
  return Value(std::move(out));
}

base::Result<Value> fn_first(Args& a, EvalCtx&) {
  const Value& v = arg(a, 0);
  return v.is_array() && !v.as_array().empty() ? v.as_array().front() : Value();
}

base::Result<Value> fn_last(Args& a, EvalCtx&) {
  const Value& v = arg(a, 0);
  return v.is_array() && !v.as_array().empty() ? v.as_array().back() : Value();
}

base::Result<Value> fn_time_now(Args&, EvalCtx&) {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return Value(fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                           tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000)));
}

base::Result<Value> fn_time_unix(Args&, EvalCtx&) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return Value(static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
}

base::Result<Value> fn_is_none(Args& a, EvalCtx&) { return Value(arg(a, 0).is_none()); }

base::Result<Value> fn_round(Args& a, double (*op)(double)) {
  const Value& v = arg(a, 0);
  if (v.is_int()) return v;
  if (!v.is_float()) return base::Err("Incorrect arguments for a math function. Expected a number");
  return Value(op(v.as_float()));
}
base::Result<Value> fn_floor(Args& a, EvalCtx&) {
  return fn_round(a, [](double d) { return std::floor(d); });
}
base::Result<Value> fn_ceil(Args& a, EvalCtx&) {
  return fn_round(a, [](double d) { return std::ceil(d); });
}
base::Result<Value> fn_roundf(Args& a, EvalCtx&) {
  return fn_round(a, [](double d) { return std::round(d); });
}
base::Result<Value> fn_abs(Args& a, EvalCtx&) {
  const Value& v = arg(a, 0);
  if (v.is_int() && v.as_int() != INT64_MIN) return Value(v.as_int() < 0 ? -v.as_int() : v.as_int());
  if (v.is_number()) return Value(std::fabs(v.as_number()));
  return base::Err("Incorrect arguments for function math::abs(). Expected a number");
}

template <const char* kType>
base::Result<Value> fn_cast(Args& a, EvalCtx&) {
  return cast_value(kType, arg(a, 0));
}
constexpr char kString[] = "string";
constexpr char kInt[] = "int";
constexpr char kFloat[] = "float";
constexpr char kBool[] = "bool";

const std::unordered_map<std::string_view, Fn>& table() {
  static const std::unordered_map<std::string_view, Fn> kFns = {
      {"count", fn_count},
      {"math::sum", fn_sum},
      {"math::max", fn_max},
      {"math::min", fn_min},
      {"math::mean", fn_mean},
      {"math::floor", fn_floor},
      {"math::ceil", fn_ceil},
      {"math::round", fn_roundf},
      {"math::abs", fn_abs},
      {"record::id", fn_record_id},
      {"record::tb", fn_record_tb},
      {"record::table", fn_record_tb},
      {"meta::id", fn_record_id},
      {"meta::tb", fn_record_tb},
      {"type::record", fn_type_record},
      {"type::thing", fn_type_record},
      {"type::string", fn_cast<kString>},
      {"type::int", fn_cast<kInt>},
      {"type::float", fn_cast<kFloat>},
      {"type::bool", fn_cast<kBool>},
      {"type::is::none", fn_is_none},
      {"string::starts_with", fn_starts_with},
      {"string::ends_with", fn_ends_with},
      {"string::contains", fn_str_contains},
      {"string::lowercase", fn_lower},
      {"string::uppercase", fn_upper},
      {"string::len", fn_len},
      {"string::concat", fn_concat},
      {"array::len", fn_len},
      {"array::distinct", fn_distinct},
      {"array::group", fn_group},
      {"array::flatten", fn_flatten},
      {"array::first", fn_first},
      {"array::last", fn_last},
      {"time::now", fn_time_now},
      {"time::unix", fn_time_unix},
  };
  return kFns;
}

}  // namespace

bool is_aggregate(std::string_view name) {
  return name == "count" || name == "math::sum" || name == "math::max" || name == "math::min" || name == "math::mean" ||
         name == "array::group" || name == "array::distinct" || name == "array::len";
}

base::Result<Value> call_function(std::string_view name, std::vector<Value> args, EvalCtx& ctx) {
  const auto& fns = table();
  auto it = fns.find(name);
  if (it == fns.end()) return base::Err("The function '{}' does not exist", name);
  return it->second(args, ctx);
}

base::Result<Value> cast_value(std::string_view type, const Value& v) {
  auto fail = [&] { return base::Err("Expected a {} but cannot convert {} into a {}", type, display(v), type); };
  if (type == "int") {
    if (v.is_int()) return v;
    if (v.is_float() && std::isfinite(v.as_float()) && std::fabs(v.as_float()) < 9.2e18) {
      return Value(static_cast<int64_t>(v.as_float()));
    }
    if (v.is_bool()) return Value(int64_t{v.as_bool() ? 1 : 0});
    if (v.is_string()) {
      int64_t n = 0;
      const auto& s = v.as_string();
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
      if (ec == std::errc() && p == s.data() + s.size()) return Value(n);
    }
    return fail();
  }
  if (type == "float" || type == "number" || type == "decimal") {
    if (v.is_float() || (type == "number" && v.is_int())) return v;
    if (v.is_int()) return Value(static_cast<double>(v.as_int()));
    if (v.is_string()) {
      char* end = nullptr;
      const double d = std::strtod(v.as_string().c_str(), &end);
      if (!v.as_string().empty() && end && *end == '\0') return Value(d);
    }
    return fail();
  }
  if (type == "string") {
    if (v.is_string()) return v;
    if (v.is_record()) return Value(v.as_record().to_string());
    if (v.is_nullish()) return fail();
    return Value(to_json(v).dump());
  }
  if (type == "bool") {
    if (v.is_bool()) return v;
    if (v.is_string() && (v.as_string() == "true" || v.as_string() == "false")) return Value(v.as_string() == "true");
    return fail();
  }
  if (type == "record") {
    if (v.is_record()) return v;
    return fail();
  }
  if (type == "array") return v.is_array() ? v : Value(Array{v});
  return base::Err("Unsupported cast to {}", type);
}

}  // namespace vumo::db
