#include "vumo/replication/update_message.hpp"

#include <algorithm>

namespace vumo::replication {

namespace {

// Assigns a Result's value to `lhs` or returns its error.
#define REPL_ASSIGN(lhs, expr)                  \
  do {                                          \
    auto _r = (expr);                           \
    if (!_r) return std::move(_r).take_error(); \
    lhs = std::move(*_r);                       \
  } while (0)

void put_varint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  base::Result<uint64_t> varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= bytes_.size()) return base::Err("replication update truncated");
      uint8_t b = bytes_[pos_++];
      if (shift == 63 && (b & 0x7e)) return base::Err("replication update varint too long");
      v |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    return base::Err("replication update varint too long");
  }
  base::Result<uint32_t> u32() {
    auto v = varint();
    if (!v) return std::move(v).take_error();
    if (*v > UINT32_MAX) return base::Err("replication update number out of range");
    return static_cast<uint32_t>(*v);
  }
  base::Result<uint8_t> byte() {
    if (pos_ >= bytes_.size()) return base::Err("replication update truncated");
    return bytes_[pos_++];
  }
  // A count of items that take at least `min_item_bytes` each: never more
  // than the bytes left could hold.
  base::Result<size_t> count(size_t min_item_bytes) {
    auto n = varint();
    if (!n) return std::move(n).take_error();
    if (*n > remaining() / min_item_bytes) return base::Err("replication update count {} exceeds its bytes", *n);
    return static_cast<size_t>(*n);
  }
  base::Result<std::vector<uint8_t>> take(size_t n) {
    if (n > remaining()) return base::Err("replication update truncated");
    std::vector<uint8_t> out(bytes_.begin() + pos_, bytes_.begin() + pos_ + n);
    pos_ += n;
    return out;
  }
  size_t remaining() const { return bytes_.size() - pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

base::Result<EntityRecord> read_entity(Reader& r) {
  EntityRecord e;
  REPL_ASSIGN(e.entity, r.varint());
  uint8_t action = 0;
  REPL_ASSIGN(action, r.byte());
  if (action > uint8_t(EntityAction::Despawn)) return base::Err("replication update: unknown action {}", action);
  e.action = static_cast<EntityAction>(action);
  REPL_ASSIGN(e.flags, r.byte());
  if (e.flags & ~kAllEntityFlags) return base::Err("replication update: unknown flags {}", e.flags);
  if (e.action == EntityAction::Despawn) return e;
  size_t removed = 0;
  REPL_ASSIGN(removed, r.count(1));
  e.removed.reserve(removed);
  for (size_t i = 0; i < removed; ++i) {
    uint32_t c = 0;
    REPL_ASSIGN(c, r.u32());
    e.removed.push_back(c);
  }
  size_t values = 0;
  REPL_ASSIGN(values, r.count(2));
  e.values.reserve(values);
  for (size_t i = 0; i < values; ++i) {
    ComponentValue v;
    REPL_ASSIGN(v.component, r.u32());
    size_t len = 0;
    REPL_ASSIGN(len, r.count(1));
    REPL_ASSIGN(v.bytes, r.take(len));
    e.values.push_back(std::move(v));
  }
  return e;
}

}  // namespace

std::vector<uint8_t> encode_update(const UpdateMessage& m) {
  std::vector<uint8_t> out;
  put_varint(out, m.seq);
  out.push_back(m.input_tick ? 1 : 0);
  if (m.input_tick) put_varint(out, *m.input_tick);
  put_varint(out, m.entities.size());
  for (const auto& e : m.entities) {
    put_varint(out, e.entity);
    out.push_back(static_cast<uint8_t>(e.action));
    out.push_back(e.flags);
    if (e.action == EntityAction::Despawn) continue;
    put_varint(out, e.removed.size());
    for (uint32_t c : e.removed) put_varint(out, c);
    put_varint(out, e.values.size());
    for (const auto& v : e.values) {
      put_varint(out, v.component);
      put_varint(out, v.bytes.size());
      out.insert(out.end(), v.bytes.begin(), v.bytes.end());
    }
  }
  return out;
}

base::Result<UpdateMessage> decode_update(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  UpdateMessage m;
  REPL_ASSIGN(m.seq, r.varint());
  uint8_t has_tick = 0;
  REPL_ASSIGN(has_tick, r.byte());
  if (has_tick > 1) return base::Err("replication update: bad input tick marker {}", has_tick);
  if (has_tick) {
    uint32_t t = 0;
    REPL_ASSIGN(t, r.u32());
    m.input_tick = t;
  }
  size_t n = 0;
  REPL_ASSIGN(n, r.count(3));
  m.entities.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    auto e = read_entity(r);
    if (!e) return std::move(e).take_error();
    m.entities.push_back(std::move(*e));
  }
  return m;
}

}  // namespace vumo::replication
