#pragma once
// Key layout in RocksDB. Every key starts with the namespace and database
// (the Scope), then one letter for the kind of entry, then the table:
//   g                                 catalog generation
//   t <table>                         table definition
//   f <table> <field>                 field definition
//   i <table> <index>                 index definition
//   r <table> <key>                   record
//   x <table> <index> <values> [key]  index entry (unique entries carry no key)
//   e <table> o <in> <out> <key>      outgoing edge of a relation record
//   e <table> i <out> <in> <key>      incoming edge
// Texts are escaped and terminated (codec::key_text), so no table's prefix
// is a prefix of another table's.

#include <string>

#include "codec.hpp"

namespace vumo::db {

struct Scope {
  std::string ns, db;
  std::string prefix;

  Scope() = default;
  Scope(std::string n, std::string d) : ns(std::move(n)), db(std::move(d)) {
    codec::key_text(prefix, ns);
    codec::key_text(prefix, db);
  }

  std::string with(char kind, std::string_view table) const {
    std::string k = prefix;
    k.push_back(kind);
    codec::key_text(k, table);
    return k;
  }
  // A counter that every change of a definition in this scope increments.
  std::string generation() const { return prefix + 'g'; }
  std::string table_def(std::string_view t) const { return with('t', t); }
  std::string table_defs() const { return prefix + 't'; }
  std::string field_defs(std::string_view t) const { return with('f', t); }
  std::string field_def(std::string_view t, std::string_view f) const {
    auto k = field_defs(t);
    codec::key_text(k, f);
    return k;
  }
  std::string index_defs(std::string_view t) const { return with('i', t); }
  std::string index_def(std::string_view t, std::string_view i) const {
    auto k = index_defs(t);
    codec::key_text(k, i);
    return k;
  }
  std::string records(std::string_view t) const { return with('r', t); }
  std::string record(std::string_view t, const RecordKey& key) const {
    auto k = records(t);
    codec::key_record_key(k, key);
    return k;
  }
  std::string index_entries(std::string_view t) const { return with('x', t); }
  std::string index_prefix(std::string_view t, std::string_view index) const {
    auto k = index_entries(t);
    codec::key_text(k, index);
    return k;
  }
  std::string edges(std::string_view t) const { return with('e', t); }
  std::string edge_prefix(std::string_view t, bool out, const RecordId* first, const RecordId* second = nullptr) const {
    auto k = edges(t);
    k.push_back(out ? 'o' : 'i');
    if (first) append_record(k, *first);
    if (first && second) append_record(k, *second);
    return k;
  }

  static void append_record(std::string& k, const RecordId& r) {
    codec::key_text(k, r.table);
    codec::key_record_key(k, r.key);
  }
};

}  // namespace vumo::db
