#include "toml_chunks.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vumo/base/thread.hpp"

namespace vumo::core {
namespace {

// Below this a document parses in a few milliseconds: threads would not pay.
constexpr size_t kMinText = 256 * 1024;
constexpr size_t kMinChunk = 128 * 1024;
constexpr unsigned kMaxThreads = 8;

bool bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Whether the line at `at` is nothing but "[[name]]" with a bare name, maybe
// followed by blanks and a comment.
bool array_table_line(std::string_view s, size_t at) {
  if (s.compare(at, 2, "[[") != 0) return false;
  size_t i = at + 2;
  const size_t name = i;
  while (i < s.size() && bare_key_char(s[i])) ++i;
  if (i == name || s.compare(i, 2, "]]") != 0) return false;
  i += 2;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i < s.size() && s[i] == '#') return true;  // a comment runs to the end of the line
  if (i < s.size() && s[i] == '\r') ++i;
  return i == s.size() || s[i] == '\n';
}

size_t next_array_table_line(std::string_view s, size_t from) {
  if (from == 0 && array_table_line(s, 0)) return 0;
  size_t at = s.find("\n[[", from == 0 ? 0 : from - 1);
  while (at != std::string_view::npos && !array_table_line(s, at + 1)) at = s.find("\n[[", at + 1);
  return at == std::string_view::npos ? at : at + 1;
}

// Where the chunks start: the first at 0, the second at the first array-table
// line (so that the first holds only what comes before any such table), each
// other at an array-table line, the chunks about equal in size. Such a line
// inside a multi-line string or array is taken too: the chunk before it then
// does not parse.
std::vector<size_t> chunk_starts(std::string_view s, size_t chunks) {
  std::vector<size_t> starts{0};
  const size_t first = next_array_table_line(s, 0);
  if (first == std::string_view::npos) return starts;
  if (first > 0) starts.push_back(first);
  const size_t step = std::max(kMinChunk, s.size() / chunks);
  for (size_t next = first + step; next < s.size(); next += step) {
    const size_t at = next_array_table_line(s, next);
    if (at == std::string_view::npos) break;
    starts.push_back(at);
    next = at;
  }
  return starts;
}

struct Chunk {
  std::string_view text;
  std::optional<toml::table> table;
};

void parse_chunk(Chunk& p) {
  // The joined table is no deeper than its deepest chunk, so each chunk's
  // depth check stands for the whole text's.
  if (!check_toml_depth(p.text)) return;
  try {
    p.table = toml::parse(p.text);
  } catch (const toml::parse_error&) {
  }
}

// Joins the later chunks' tables into the first one's, or says they don't
// join as the whole text would read.
bool join(toml::table& into, std::vector<Chunk>& chunks) {
  // Arrays that "[[name]]" lines opened, which the whole text would go on
  // appending to. The text before the first such line may hold arrays
  // written out as values, which no table line extends.
  std::set<std::string, std::less<>> open_arrays;
  if (array_table_line(chunks[0].text, 0)) {
    for (auto&& [key, node] : into) {
      if (node.is_array()) open_arrays.emplace(key.str());
    }
  }
  for (size_t i = 1; i < chunks.size(); ++i) {
    for (auto&& [key, node] : *chunks[i].table) {
      toml::node* have = into.get(key.str());
      if (have == nullptr) {
        if (node.is_array()) open_arrays.emplace(key.str());
        into.insert(key.str(), std::move(node));
        continue;
      }
      if (!have->is_array() || !node.is_array() || !open_arrays.contains(key.str())) return false;
      auto& to = *have->as_array();
      for (auto& element : *node.as_array()) to.push_back(std::move(element));
    }
    chunks[i].table.reset();
  }
  return true;
}

}  // namespace

std::optional<toml::table> parse_toml_in_chunks(std::string_view text) {
  const unsigned threads = toml_threads();
  if (text.size() < kMinText || threads < 2) return std::nullopt;
  const auto starts = chunk_starts(text, threads);
  if (starts.size() < 2) return std::nullopt;
  std::vector<Chunk> chunks(starts.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    chunks[i].text = text.substr(starts[i], end - starts[i]);
  }
  on_threads(chunks.size(), [&](size_t i) { parse_chunk(chunks[i]); });
  for (const auto& p : chunks) {
    if (!p.table) return std::nullopt;
  }
  toml::table doc = std::move(*chunks[0].table);
  if (!join(doc, chunks)) return std::nullopt;
  return doc;
}

unsigned toml_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads); }

void on_threads(size_t tasks, const std::function<void(size_t)>& task) {
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next++; i < tasks; i = next++) task(i);
  };
  {
    std::vector<std::jthread> workers;
    const size_t helpers = std::min<size_t>(tasks, toml_threads()) - (tasks > 0 ? 1 : 0);
    workers.reserve(helpers);
    try {
      for (size_t i = 0; i < helpers; ++i) workers.push_back(base::spawn_named("vumo-toml", work));
    } catch (const std::system_error&) {
      // No thread to spare: the ones started and this one share the tasks.
    }
    work();
  }
}

std::vector<toml::array> deal_out(toml::array& array, size_t shares) {
  std::vector<toml::array> out(std::max<size_t>(shares, 1));
  const size_t per = array.size() / out.size() + 1;
  for (size_t i = 0; i < array.size(); ++i) out[i / per].push_back(std::move(array[i]));
  array.clear();
  return out;
}

void release_toml_in_chunks(toml::table table) {
  const unsigned threads = toml_threads();
  // The long arrays are dealt out to the threads; the rest goes at the end.
  std::vector<toml::array> shares;
  for (auto&& [key, node] : table) {
    auto* arr = node.as_array();
    if (arr == nullptr || arr->size() < 2 * threads) continue;
    for (auto& share : deal_out(*arr, threads)) shares.push_back(std::move(share));
  }
  on_threads(shares.size(), [&](size_t i) { shares[i].clear(); });
}

}  // namespace vumo::core
