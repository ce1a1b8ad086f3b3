#pragma once
// The answer text of a published list, and what lets a changed list reuse
// the text of the list it was edited from: an edit says which entries it
// touched (ListMarks), the list keeps where its other entries stand in the
// earlier text (ListOrigin), and the next text copies those entries' text
// in runs and writes only the touched ones anew.
//
//   ListMarks marks;
//   list[7].gx = 3;
//   marks.changed(7);                       // in place: the list keeps its order
//   origin.fold(marks, list.size());
//   ListText next = splice_list_text(origin, list.size(), write_entry);
//
// Promises:
//   - the spliced text is byte for byte the text a full write of the list
//     gives, whenever every entry the marks leave out is unchanged;
//   - marks that do not fit the earlier text (a length that disagrees, an
//     index past its end) make the text be written in full, never wrong.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vumo::runtime::api {

// The answer text of one value of a published list: its JSON array as the
// list routes write it, and where each entry's text lies in it, in list
// order, so that a scoped answer is put together from the entries it keeps.
struct ListText {
  std::string array;
  std::vector<std::pair<size_t, size_t>> spans;  // offset and length of each entry
};

// What one edit did to a list. Without a call the edit changed nothing; an
// edit that cannot say what it did marks everything.
class ListMarks {
 public:
  static constexpr uint32_t kFresh = UINT32_MAX;

  // Entry `i` changed in place: the list kept its length and its order.
  void changed(size_t i) { changed_.push_back(static_cast<uint32_t>(i)); }
  // The list was put together anew: entry i is the unchanged entry from[i]
  // of the list before the edit, or kFresh.
  void rebuilt(std::vector<uint32_t> from) {
    rebuilt_ = true;
    from_ = std::move(from);
  }
  void everything() { everything_ = true; }

 private:
  friend struct ListOrigin;
  std::vector<uint32_t> changed_;
  std::vector<uint32_t> from_;
  bool rebuilt_ = false;
  bool everything_ = false;
};

// Where the entries of a list stand in an earlier list's text. Without a
// base nothing is known and the text is written whole.
struct ListOrigin {
  std::shared_ptr<const ListText> base;
  // Dense: entry i is base entry from[i] (or kFresh). Otherwise entry i is
  // base entry i, but for the entries `changed` names.
  bool dense = false;
  std::vector<uint32_t> from;
  std::vector<uint32_t> changed;

  // Takes in one more edit of the list, which held `before` entries ahead
  // of it.
  void fold(const ListMarks& marks, size_t before);
};

// Appends the text of entry i to the string.
using WriteEntry = std::function<void(size_t i, std::string& out)>;

// The text of a list of `size` entries, every entry written.
ListText write_list_text(size_t size, const WriteEntry& write);
// The same, copying the text of each entry the origin places in its base.
ListText splice_list_text(const ListOrigin& origin, size_t size, const WriteEntry& write);

}  // namespace vumo::runtime::api
