#include "codec.hpp"

#include <cmath>
#include <cstring>

namespace vumo::db::codec {
namespace {

enum Tag : char {
  kNone = 'n',
  kNull = 'z',
  kFalse = 'f',
  kTrue = 't',
  kInt = 'i',
  kFloat = 'd',
  kString = 's',
  kRecordInt = 'R',
  kRecordStr = 'r',
  kArray = 'a',
  kObject = 'o',
};

// The first byte of a value inside a key; their order is the order of kinds in an index.
enum KeyTag : char {
  kKeyNone = '\x01',
  kKeyNull = '\x02',
  kKeyFalse = '\x03',
  kKeyTrue = '\x04',
  kKeyInteger = '\x05',
  kKeyFraction = '\x06',
  kKeyText = '\x07',
  kKeyRecord = '\x08',
  kKeyComposite = '\x09',
};

void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

bool get_varint(std::string_view& in, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (in.empty()) return false;
    const auto b = static_cast<uint8_t>(in.front());
    in.remove_prefix(1);
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

void put_str(std::string& out, std::string_view s) {
  put_varint(out, s.size());
  out.append(s);
}

bool get_str(std::string_view& in, std::string& s) {
  uint64_t n = 0;
  if (!get_varint(in, n) || n > in.size()) return false;
  s.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

void put_fixed64(std::string& out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((v >> (i * 8)) & 0xff));
}

bool get_fixed64(std::string_view& in, uint64_t& v) {
  if (in.size() < 8) return false;
  v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(in[i]);
  in.remove_prefix(8);
  return true;
}

// A double stored as its bits.
bool get_float(std::string_view& in, Value& out) {
  uint64_t u = 0;
  if (!get_fixed64(in, u)) return false;
  double d = 0;
  std::memcpy(&d, &u, sizeof d);
  out = Value(d);
  return true;
}

bool read_value(std::string_view& in, Value& out, int depth) {
  if (in.empty() || depth > 128) return false;
  const char tag = in.front();
  in.remove_prefix(1);
  switch (tag) {
    case kNone:
      out = Value();
      return true;
    case kNull:
      out = Value(NullValue{});
      return true;
    case kFalse:
      out = Value(false);
      return true;
    case kTrue:
      out = Value(true);
      return true;
    case kInt: {
      uint64_t u = 0;
      if (!get_fixed64(in, u)) return false;
      out = Value(static_cast<int64_t>(u));
      return true;
    }
    case kFloat:
      return get_float(in, out);
    case kString: {
      std::string s;
      if (!get_str(in, s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case kRecordInt:
    case kRecordStr: {
      RecordId r;
      if (!get_str(in, r.table)) return false;
      if (tag == kRecordInt) {
        uint64_t u = 0;
        if (!get_fixed64(in, u)) return false;
        r.key = static_cast<int64_t>(u);
      } else {
        std::string s;
        if (!get_str(in, s)) return false;
        r.key = std::move(s);
      }
      out = Value(std::move(r));
      return true;
    }
    case kArray: {
      uint64_t n = 0;
      if (!get_varint(in, n) || n > in.size()) return false;
      Array a;
      a.reserve(n);
      for (uint64_t i = 0; i < n; ++i) {
        Value e;
        if (!read_value(in, e, depth + 1)) return false;
        a.push_back(std::move(e));
      }
      out = Value(std::move(a));
      return true;
    }
    case kObject: {
      uint64_t n = 0;
      if (!get_varint(in, n) || n > in.size()) return false;
      Object o;
      for (uint64_t i = 0; i < n; ++i) {
        std::string k;
        Value e;
        if (!get_str(in, k) || !read_value(in, e, depth + 1)) return false;
        o.emplace(std::move(k), std::move(e));
      }
      out = Value(std::move(o));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

void serialize(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::kNone:
      out.push_back(kNone);
      break;
    case Value::Kind::kNull:
      out.push_back(kNull);
      break;
    case Value::Kind::kBool:
      out.push_back(v.as_bool() ? kTrue : kFalse);
      break;
    case Value::Kind::kInt:
      out.push_back(kInt);
      put_fixed64(out, static_cast<uint64_t>(v.as_int()));
      break;
    case Value::Kind::kFloat: {
      out.push_back(kFloat);
      uint64_t u = 0;
      const double d = v.as_float();
      std::memcpy(&u, &d, sizeof u);
      put_fixed64(out, u);
      break;
    }
    case Value::Kind::kString:
      out.push_back(kString);
      put_str(out, v.as_string());
      break;
    case Value::Kind::kRecord: {
      const auto& r = v.as_record();
      if (const auto* i = std::get_if<int64_t>(&r.key)) {
        out.push_back(kRecordInt);
        put_str(out, r.table);
        put_fixed64(out, static_cast<uint64_t>(*i));
      } else {
        out.push_back(kRecordStr);
        put_str(out, r.table);
        put_str(out, std::get<std::string>(r.key));
      }
      break;
    }
    case Value::Kind::kArray:
      out.push_back(kArray);
      put_varint(out, v.as_array().size());
      for (const auto& e : v.as_array()) serialize(e, out);
      break;
    case Value::Kind::kObject: {
      out.push_back(kObject);
      size_t n = 0;
      for (const auto& [k, e] : v.as_object()) n += e.is_none() ? 0 : 1;
      put_varint(out, n);
      for (const auto& [k, e] : v.as_object()) {
        if (e.is_none()) continue;
        put_str(out, k);
        serialize(e, out);
      }
      break;
    }
  }
}

std::string serialize(const Value& v) {
  std::string out;
  serialize(v, out);
  return out;
}

base::Result<Value> deserialize(std::string_view bytes) {
  Value v;
  if (!read_value(bytes, v, 0) || !bytes.empty()) return base::Err("stored value is corrupt");
  return v;
}

// Texts in keys: 0x00 is escaped as 00 FF and a text ends with 00 01, so a
// shorter text sorts before its extensions and no text is a prefix of another.
void key_text(std::string& out, std::string_view s) {
  for (char c : s) {
    out.push_back(c);
    if (c == '\0') out.push_back('\xff');
  }
  out.push_back('\0');
  out.push_back('\x01');
}

bool read_key_text(std::string_view& in, std::string& out) {
  out.clear();
  while (in.size() >= 2) {
    if (in[0] == '\0') {
      if (in[1] == '\x01') {
        in.remove_prefix(2);
        return true;
      }
      if (in[1] != '\xff') return false;
      out.push_back('\0');
      in.remove_prefix(2);
      continue;
    }
    out.push_back(in[0]);
    in.remove_prefix(1);
  }
  return false;
}

void key_record_key(std::string& out, const RecordKey& k) {
  if (const auto* i = std::get_if<int64_t>(&k)) {
    out.push_back('I');
    put_fixed64(out, static_cast<uint64_t>(*i) ^ (uint64_t{1} << 63));
  } else {
    out.push_back('S');
    key_text(out, std::get<std::string>(k));
  }
}

bool read_key_record_key(std::string_view& in, RecordKey& out) {
  if (in.empty()) return false;
  const char tag = in.front();
  in.remove_prefix(1);
  if (tag == 'I') {
    uint64_t u = 0;
    if (!get_fixed64(in, u)) return false;
    out = static_cast<int64_t>(u ^ (uint64_t{1} << 63));
    return true;
  }
  if (tag != 'S') return false;
  std::string s;
  if (!read_key_text(in, s)) return false;
  out = std::move(s);
  return true;
}

void key_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNone:
      out.push_back(kKeyNone);
      break;
    case Value::Kind::kNull:
      out.push_back(kKeyNull);
      break;
    case Value::Kind::kBool:
      out.push_back(v.as_bool() ? kKeyTrue : kKeyFalse);
      break;
    case Value::Kind::kInt:
    case Value::Kind::kFloat: {
      // Integral floats share the integer form so that 1 and 1.0 find each other.
      const bool integral =
          v.is_int() || (std::trunc(v.as_float()) == v.as_float() && std::fabs(v.as_float()) < 9.2e18);
      if (integral) {
        const int64_t i = v.is_int() ? v.as_int() : static_cast<int64_t>(v.as_float());
        out.push_back(kKeyInteger);
        put_fixed64(out, static_cast<uint64_t>(i) ^ (uint64_t{1} << 63));
      } else {
        out.push_back(kKeyFraction);
        uint64_t u = 0;
        const double d = v.as_float();
        std::memcpy(&u, &d, sizeof u);
        put_fixed64(out, u);
      }
      break;
    }
    case Value::Kind::kString:
      out.push_back(kKeyText);
      key_text(out, v.as_string());
      break;
    case Value::Kind::kRecord:
      out.push_back(kKeyRecord);
      key_text(out, v.as_record().table);
      key_record_key(out, v.as_record().key);
      break;
    case Value::Kind::kArray:
    case Value::Kind::kObject:
      out.push_back(kKeyComposite);
      key_text(out, serialize(v));
      break;
  }
}

bool read_key_value(std::string_view& in, Value& out) {
  if (in.empty()) return false;
  const char tag = in.front();
  in.remove_prefix(1);
  switch (tag) {
    case kKeyNone:
      out = Value();
      return true;
    case kKeyNull:
      out = Value(NullValue{});
      return true;
    case kKeyFalse:
      out = Value(false);
      return true;
    case kKeyTrue:
      out = Value(true);
      return true;
    case kKeyInteger: {
      uint64_t u = 0;
      if (!get_fixed64(in, u)) return false;
      out = Value(static_cast<int64_t>(u ^ (uint64_t{1} << 63)));
      return true;
    }
    case kKeyFraction:
      return get_float(in, out);
    case kKeyText: {
      std::string s;
      if (!read_key_text(in, s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case kKeyRecord: {
      RecordId r;
      if (!read_key_text(in, r.table) || !read_key_record_key(in, r.key)) return false;
      out = Value(std::move(r));
      return true;
    }
    case kKeyComposite: {
      std::string bytes;
      if (!read_key_text(in, bytes)) return false;
      auto v = deserialize(bytes);
      if (!v) return false;
      out = std::move(*v);
      return true;
    }
    default:
      return false;
  }
}

std::string prefix_end(std::string prefix) {
  while (!prefix.empty()) {
    auto& c = prefix.back();
    if (static_cast<uint8_t>(c) != 0xff) {
      c = static_cast<char>(static_cast<uint8_t>(c) + 1);
      return prefix;
    }
    prefix.pop_back();
  }
  return prefix;
}

}  // namespace vumo::db::codec
