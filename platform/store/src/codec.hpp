#pragma once
// Byte forms of values: a compact serialisation for stored records and an
// order-preserving key encoding for RocksDB keys (record keys, index entries).

#include <string>
#include <string_view>

#include "vumo/base/result.hpp"
#include "vumo/db/value.hpp"

namespace vumo::db::codec {

// Serialised value (tag byte + payload), the form records are stored in.
void serialize(const Value& v, std::string& out);
std::string serialize(const Value& v);
base::Result<Value> deserialize(std::string_view bytes);

// Key parts. Each appended part is self-delimiting and byte-order equals the
// order of the encoded texts, so keys of one prefix sort by their parts.
void key_text(std::string& out, std::string_view s);
void key_record_key(std::string& out, const RecordKey& k);
// A value inside an index key; equal values (1 and 1.0 included) encode equally.
void key_value(std::string& out, const Value& v);

// Reads a part written by key_text / key_record_key from the front of `in`,
// advancing it. Returns false on malformed input.
bool read_key_text(std::string_view& in, std::string& out);
bool read_key_record_key(std::string_view& in, RecordKey& out);
// Reads a value written by key_value. Values come back in their key form: an
// integral float as the integer it shares a key with.
bool read_key_value(std::string_view& in, Value& out);

// The smallest key greater than every key that starts with `prefix`.
std::string prefix_end(std::string prefix);

}  // namespace vumo::db::codec
