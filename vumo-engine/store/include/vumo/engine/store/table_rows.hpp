#pragma once
// A table row is the caller's JSON object, kept as one record of the table's
// collection with the object's members at the top, where graph and portal
// queries see them. The record's "id" is the store's own (its record id), and
// the store keeps "in" and "out" for relation ends, so a row's members of
// those names cannot sit at the top: they, and a member named "_row", are
// kept together in one object under "_row" instead. Reading a record back
// drops the store's id and lifts them out again, so the row reads back as the
// object that was written.
//
//   db.put_record(table, key, stored_row(object));   // on write
//   row_of_record(record)                            // on read: the object as written

#include <nlohmann/json.hpp>

namespace vumo::engine::store {

// The member that holds a row's members of the store's own names.
inline constexpr const char* kRowOwnMembers = "_row";

// The record content that keeps `row` (a JSON object) whole.
nlohmann::json stored_row(nlohmann::json row);

// The row a stored record holds: the record without the store's id, with the
// members kept under "_row" back in place. A "_row" member that stored_row
// cannot have made (not an object of only those names) stays as it is.
nlohmann::json row_of_record(nlohmann::json record);

}  // namespace vumo::engine::store
