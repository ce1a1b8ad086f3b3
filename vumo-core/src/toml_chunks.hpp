#pragma once
// A large TOML document parsed in chunks on several threads.
//
// toml++ parses a few MB per second at best, and a board of ten thousand
// nodes is a few MB of `[[agents]]` and `[[wires]]` tables. The text is cut
// at lines that open such a table at the top level, each chunk is parsed on
// a thread of its own, and the chunks' tables are joined again. Only what one
// parse of the whole text would read the same way is taken: a chunk that does
// not parse, or a top-level key that two chunks both define (other than an
// array of tables that later chunks go on appending to), leaves the document
// to the plain parse, which also gives an error its place in the whole text.

#include <functional>
#include <optional>
#include <vector>
#include <string_view>

#include <toml++/toml.h>

#include "vumo/base/result.hpp"

namespace vumo::core {

// Refuses what nests deeper than the readers can walk (see parse_toml_document).
base::Result<void> check_toml_depth(std::string_view text);

// The document's table, or nullopt: the text is small, or it is not one that
// the chunks settle alone (see above). Errors of the chunks are not reported:
// the plain parse reports them.
std::optional<toml::table> parse_toml_in_chunks(std::string_view text);

// Frees a table on several threads (a large document takes as long to free
// as a tenth of its parse).
void release_toml_in_chunks(toml::table table);

// How many threads the chunks use (the calling thread included).
unsigned toml_threads();

// Runs task(0) .. task(tasks - 1) on up to toml_threads() threads, the
// calling one among them, and returns when all have run.
void on_threads(size_t tasks, const std::function<void(size_t)>& task);

// Moves an array's elements, in order, into `shares` arrays of about equal
// length, leaving it empty.
std::vector<toml::array> deal_out(toml::array& array, size_t shares);

}  // namespace vumo::core
