// Records on disk: reads, and schema-checked writes that keep their index and
// edge entries in step.

#include <algorithm>
#include <array>

#include "codec.hpp"
#include "engine.hpp"
#include "vumo/base/random.hpp"

namespace vumo::db {
namespace {

Value path_value(const Value& doc, const std::string& path) {
  const Value* cur = &doc;
  size_t b = 0;
  for (;;) {
    const auto d = path.find('.', b);
    cur = &cur->get(std::string_view(path).substr(b, d == std::string::npos ? std::string::npos : d - b));
    if (d == std::string::npos) return *cur;
    b = d + 1;
  }
}

// The key of a record's entry in an index; nullopt when the record leaves
// every indexed field empty (such records are not indexed as unique).
std::optional<std::string> index_key(const Scope& scope, const std::string& table, const IndexDef& ix, const Value& doc,
                                     const RecordId& id) {
  std::string k = scope.index_prefix(table, ix.name);
  bool any = false;
  for (const auto& f : ix.fields) {
    const Value v = path_value(doc, f);
    any = any || !v.is_none();
    codec::key_value(k, v);
  }
  if (ix.unique) {
    if (!any) return std::nullopt;
    return k;
  }
  codec::key_record_key(k, id.key);
  return k;
}

std::string index_values_text(const IndexDef& ix, const Value& doc) {
  if (ix.fields.size() == 1) return display(path_value(doc, ix.fields[0]));
  std::string out = "[";
  for (size_t i = 0; i < ix.fields.size(); ++i) {
    out += (i ? ", " : "") + display(path_value(doc, ix.fields[i]));
  }
  return out + "]";
}

struct EdgeKeys {
  std::string out_key, in_key;
};

std::optional<EdgeKeys> edge_keys(const Scope& scope, const std::string& table, const Value& doc, const RecordId& id) {
  const Value& in = doc.get("in");
  const Value& out = doc.get("out");
  if (!in.is_record() || !out.is_record()) return std::nullopt;
  EdgeKeys k{scope.edge_prefix(table, true, &in.as_record(), &out.as_record()),
             scope.edge_prefix(table, false, &out.as_record(), &in.as_record())};
  codec::key_record_key(k.out_key, id.key);
  codec::key_record_key(k.in_key, id.key);
  return k;
}

// Stored values are read back with a bounded recursion; deeper ones are refused
// when written rather than found unreadable later.
constexpr int kMaxNesting = 100;

base::Result<Value> apply_schema(const TableInfo& t, const RecordId& id, Value doc) {
  Object& o = doc.as_object();
  if (t.def.schemafull) {
    // Only defined fields are kept; anything else the content carried is dropped.
    const auto defined = [&](const std::string& k) {
      if (k == "id" || k == "in" || k == "out") return true;
      for (const auto& f : t.fields) {
        if (f.name == k) return true;
      }
      return false;
    };
    std::erase_if(o, [&](const auto& member) { return !defined(member.first); });
  }
  for (const auto& f : t.fields) {
    if (f.name.find('.') != std::string::npos) continue;
    const Value& v = doc.get(f.name);
    if (fits_type_as_is(f.type, v)) continue;
    auto c = coerce_to_type(f.type, v);
    if (!c) {
      return base::Err("Found {} for field `{}`, with record `{}`, but expected a {}", display(v), f.name,
                       id.to_string(), f.type);
    }
    if (c->is_none())
      o.erase(f.name);
    else
      o[f.name] = std::move(*c);
  }
  if (t.def.relation) {
    const Value& in = doc.get("in");
    const Value& out = doc.get("out");
    if (!in.is_record() || !out.is_record()) {
      return base::Err("Record `{}` of the relation table '{}' needs record ids in `in` and `out`", id.to_string(),
                       t.def.name);
    }
    auto allowed = [](const std::vector<std::string>& tables, const RecordId& r) {
      if (tables.empty()) return true;
      for (const auto& x : tables) {
        if (x == r.table) return true;
      }
      return false;
    };
    if (!allowed(t.def.from, in.as_record()) || !allowed(t.def.to, out.as_record())) {
      return base::Err("Couldn't relate `{}` to `{}` through '{}': the relation joins records of other tables",
                       in.as_record().to_string(), out.as_record().to_string(), t.def.name);
    }
  }
  return doc;
}

}  // namespace

namespace {
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kGeneratedLength = 20;
}  // namespace

RecordId generate_id(const std::string& table) {
  // Bytes at or above the largest multiple of the alphabet's size are skipped,
  // so every character is equally likely. One draw almost always suffices:
  // 32 bytes hold fewer than 20 usable ones about once in 10^15 ids.
  constexpr unsigned kUsable = 256 - 256 % kAlphabet.size();
  std::string key;
  key.reserve(kGeneratedLength);
  std::array<uint8_t, 32> bytes;
  while (key.size() < kGeneratedLength) {
    base::fill_random(bytes);
    for (uint8_t b : bytes) {
      if (b >= kUsable) continue;
      key.push_back(kAlphabet[b % kAlphabet.size()]);
      if (key.size() == kGeneratedLength) break;
    }
  }
  return RecordId{table, std::move(key)};
}

bool may_carry_edge_ends(const RecordKey& key) {
  const auto* text = std::get_if<std::string>(&key);
  return text && text->size() == kGeneratedLength && text->find_first_not_of(kAlphabet) == std::string::npos;
}

base::Result<std::optional<Value>> get_record(Session& s, const RecordId& id, bool for_update) {
  auto raw = s.txn->get(s.scope.record(id.table, id.key), for_update);
  if (!raw) return std::move(raw).take_error();
  if (!*raw) return std::optional<Value>();
  if (s.records_read) ++*s.records_read;
  auto v = codec::deserialize(**raw);
  if (!v) return base::Err("record `{}` is corrupt", id.to_string());
  return std::optional<Value>(std::move(*v));
}

base::Result<Value> write_record(Session& s, const TableInfo& t, const RecordId& id, const std::optional<Value>& before,
                                 Value after) {
  if (t.is_view()) return base::Err("Unable to write to the view table '{}'", t.def.name);
  if (!after.is_object())
    return base::Err("Can not use {} as the content of record `{}`", display(after), id.to_string());
  if (!nests_within(after, kMaxNesting)) {
    return base::Err("The content of record `{}` nests deeper than {} levels", id.to_string(), kMaxNesting);
  }
  after.as_object()["id"] = Value(id);
  auto checked = apply_schema(t, id, std::move(after));
  if (!checked) return checked;
  Value& doc = *checked;

  for (const auto& ix : t.indexes) {
    if (!before) continue;
    auto old_key = index_key(s.scope, t.def.name, ix, *before, id);
    auto new_key = index_key(s.scope, t.def.name, ix, doc, id);
    if (old_key && old_key != new_key) VUMO_TRY(s.txn->del(*old_key));
  }
  for (const auto& ix : t.indexes) {
    auto new_key = index_key(s.scope, t.def.name, ix, doc, id);
    if (!new_key) continue;
    if (ix.unique) {
      auto held = s.txn->get(*new_key, true);
      if (!held) return std::move(held).take_error();
      if (*held) {
        auto owner = codec::deserialize(**held);
        if (owner && owner->is_record() && owner->as_record() != id) {
          return base::Err("Database index `{}` already contains {}, with record `{}`", ix.name,
                           index_values_text(ix, doc), owner->as_record().to_string());
        }
      }
    }
    VUMO_TRY(s.txn->put(*new_key, codec::serialize(Value(id))));
  }

  const auto old_edges = before ? edge_keys(s.scope, t.def.name, *before, id) : std::nullopt;
  const auto new_edges = edge_keys(s.scope, t.def.name, doc, id);
  if (old_edges && (!new_edges || old_edges->out_key != new_edges->out_key)) {
    VUMO_TRY(s.txn->del(old_edges->out_key));
    VUMO_TRY(s.txn->del(old_edges->in_key));
  }
  // Unchanged ends keep their entries, which already name this record.
  const bool same_ends = old_edges && new_edges && old_edges->out_key == new_edges->out_key;
  if (new_edges && !same_ends) {
    const auto id_bytes = codec::serialize(Value(id));
    VUMO_TRY(s.txn->put(new_edges->out_key, id_bytes));
    VUMO_TRY(s.txn->put(new_edges->in_key, id_bytes));
  }
  VUMO_TRY(s.txn->put(s.scope.record(id.table, id.key), codec::serialize(doc)));
  return std::move(*checked);
}

base::Result<void> delete_record(Session& s, const TableInfo& t, const RecordId& id, const Value& before) {
  if (t.is_view()) return base::Err("Unable to write to the view table '{}'", t.def.name);
  for (const auto& ix : t.indexes) {
    if (auto k = index_key(s.scope, t.def.name, ix, before, id)) {
      // A unique entry may belong to another record if the index was added
      // over rows that already clashed; only our own entry goes.
      if (ix.unique) {
        auto held = s.txn->get(*k);
        if (!held) return std::move(held).take_error();
        if (!*held) continue;
        auto owner = codec::deserialize(**held);
        if (!owner || !owner->is_record() || owner->as_record() != id) continue;
      }
      VUMO_TRY(s.txn->del(*k));
    }
  }
  if (auto e = edge_keys(s.scope, t.def.name, before, id)) {
    VUMO_TRY(s.txn->del(e->out_key));
    VUMO_TRY(s.txn->del(e->in_key));
  }
  return s.txn->del(s.scope.record(id.table, id.key));
}

base::Result<std::vector<Value>> distinct_first_values(Session& s, const TableInfo& t, const IndexDef& ix) {
  const std::string prefix = s.scope.index_prefix(t.def.name, ix.name);
  std::vector<Value> values;
  VUMO_TRY(
      s.txn->skip_scan(prefix, [&](std::string_view key, std::string_view) -> base::Result<std::optional<std::string>> {
        std::string_view rest = key.substr(prefix.size());
        Value v;
        if (!codec::read_key_value(rest, v)) {
          return base::Err("an entry of index `{}` on table '{}' is corrupt", ix.name, t.def.name);
        }
        // Key parts delimit themselves, so every entry of this value, and only
        // those, starts with the key up to here.
        std::string next = codec::prefix_end(std::string(key.substr(0, key.size() - rest.size())));
        if (!v.is_none()) values.push_back(std::move(v));
        return std::optional<std::string>(std::move(next));
      }));
  return values;
}

base::Result<std::vector<RecordId>> edges_of(Session& s, const std::string& edge_table, bool out,
                                             const RecordId& from) {
  std::vector<RecordId> ids;
  auto t = s.table(edge_table);
  if (!t) return std::move(t).take_error();
  if (!*t) return ids;
  VUMO_TRY(s.txn->scan(s.scope.edge_prefix(edge_table, out, &from),
                       [&](std::string_view, std::string_view v) -> base::Result<bool> {
                         auto id = codec::deserialize(v);
                         if (id && id->is_record()) ids.push_back(id->as_record());
                         return true;
                       }));
  return ids;
}

}  // namespace vumo::db
