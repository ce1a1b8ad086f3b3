#include "vumo/runtime/api/list_text.hpp"

#include <numeric>
#include <optional>

namespace vumo::runtime::api {

namespace {

constexpr uint32_t kFresh = ListMarks::kFresh;

// Entry by entry, where the list's entries stand in the base (kFresh: not
// there); none when the origin does not fit a list of `size` entries.
std::optional<std::vector<uint32_t>> base_positions(const ListOrigin& origin, size_t size) {
  if (origin.dense) {
    if (origin.from.size() != size) return std::nullopt;
    return origin.from;
  }
  if (origin.base->spans.size() != size) return std::nullopt;
  std::vector<uint32_t> at(size);
  std::iota(at.begin(), at.end(), 0u);
  for (uint32_t c : origin.changed) {
    if (c < size) at[c] = kFresh;
  }
  return at;
}

void write_one(ListText& text, size_t i, const WriteEntry& write) {
  if (!text.spans.empty()) text.array.push_back(',');
  const size_t at = text.array.size();
  write(i, text.array);
  text.spans.emplace_back(at, text.array.size() - at);
}

}  // namespace

void ListOrigin::fold(const ListMarks& marks, size_t before) {
  if (!base) return;
  if (marks.everything_) {
    *this = ListOrigin{};
    return;
  }
  if (marks.rebuilt_) {
    auto at = base_positions(*this, before);
    if (!at) {
      *this = ListOrigin{};
      return;
    }
    std::vector<uint32_t> next(marks.from_.size(), kFresh);
    for (size_t i = 0; i < next.size(); ++i) {
      const uint32_t j = marks.from_[i];
      if (j < at->size()) next[i] = (*at)[j];
    }
    from = std::move(next);
    dense = true;
    changed.clear();
  }
  for (uint32_t c : marks.changed_) {
    if (!dense) {
      changed.push_back(c);
    } else if (c < from.size()) {
      from[c] = kFresh;
    }
  }
  // Edits that nobody read the list between must not grow the record of
  // them without end: past one mark per entry it is kept entry by entry.
  if (!dense && changed.size() > base->spans.size()) {
    auto at = base_positions(*this, base->spans.size());
    from = std::move(*at);
    dense = true;
    changed.clear();
  }
}

ListText write_list_text(size_t size, const WriteEntry& write) {
  ListText text;
  text.array.assign(1, '[');
  text.spans.reserve(size);
  for (size_t i = 0; i < size; ++i) write_one(text, i, write);
  text.array.push_back(']');
  return text;
}

ListText splice_list_text(const ListOrigin& origin, size_t size, const WriteEntry& write) {
  if (!origin.base) return write_list_text(size, write);
  const auto at = base_positions(origin, size);
  if (!at) return write_list_text(size, write);
  const ListText& base = *origin.base;
  ListText text;
  text.array.reserve(base.array.size() + 64);
  text.array.assign(1, '[');
  text.spans.reserve(size);
  for (size_t i = 0; i < size;) {
    const uint32_t j = (*at)[i];
    if (j >= base.spans.size()) {
      write_one(text, i, write);
      ++i;
      continue;
    }
    // The longest run of entries that follow each other in the base too:
    // their text, with the commas between, is copied at once.
    size_t n = 1;
    while (i + n < size && j + n < base.spans.size() && (*at)[i + n] == j + n) ++n;
    if (!text.spans.empty()) text.array.push_back(',');
    const size_t begin = base.spans[j].first;
    const size_t end = base.spans[j + n - 1].first + base.spans[j + n - 1].second;
    const size_t shift = text.array.size();
    text.array.append(base.array, begin, end - begin);
    for (size_t k = j; k < j + n; ++k)
      text.spans.emplace_back(base.spans[k].first - begin + shift, base.spans[k].second);
    i += n;
  }
  text.array.push_back(']');
  return text;
}

}  // namespace vumo::runtime::api
