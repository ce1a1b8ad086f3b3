#pragma once
// Declaration-order TOML writing, straight into one text.
//
// toml++ keeps a table's keys sorted, so records that must list their keys in
// declaration order are written by TomlWriter: each value goes into the
// document text as it is met, with no tree of values built first.
//
// Layout rules:
//  - a table lists its plain values (scalars, inline arrays) first, then its
//    sub-tables as `[a.b]` sections and its arrays of tables as `[[a.b]]`
//    sections, each group in entry order (TOML needs the plain values first);
//    a table is therefore walked twice, once per group (once when none of
//    its entries can be a section);
//  - a non-empty array whose elements are all tables becomes an array of
//    tables; any other array is written inline, tables inside it as inline
//    tables;
//  - floats use the shortest text that reads back to the same double and always
//    carry a fraction or exponent (1.0, not 1); inf and nan as TOML spells them;
//  - strings are basic strings with the escapes TOML requires.
//  - when values cannot be written, the failure is the one of the first such
//    value in entry order, whichever group it belongs to.
//
// A value is written by its codec (record.hpp): `write_toml(writer, value)`,
// and `toml_shape(value)` when the value may be a table or an array of tables.
//
//   std::string text;
//   TomlWriter w(text);
//   auto r = w.table([&](auto& entries) -> Result<void> {
//     VUMO_TRY(entries.template entry<Codec<std::string>>("name", name));
//     return entries.template entry<Codec<int64_t>>("size", size);
//   });                                  // text: name = "scout"\nsize = 3\n

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "vumo/base/result.hpp"

namespace vumo::core {

struct SecretSealing;  // sealed_text.hpp

using base::Error;
using base::Result;

// Where a value goes: inline after its key, as a `[a.b]` section, or as one
// `[[a.b]]` section per element.
enum class TomlShape : uint8_t { Inline, Table, TableArray };

// True when codec C may write a table or an array of tables (it has
// toml_shape). A table none of whose entries may be one has no sections to
// look for.
template <class C>
constexpr bool toml_may_be_section() {
  return requires { &C::toml_shape; };
}

// The shape codec C gives `value`: inline unless C says otherwise.
template <class C, class V>
TomlShape toml_shape_of(const V& value) {
  if constexpr (requires { C::toml_shape(value); }) {
    return C::toml_shape(value);
  } else {
    return TomlShape::Inline;
  }
}

// True when every value codec C writes is a table (records and maps), so a
// non-empty list of them is an array of tables without looking at each one.
template <class C>
constexpr bool toml_always_table() {
  if constexpr (requires { C::kTomlTable; }) {
    return C::kTomlTable;
  } else {
    return false;
  }
}

// Appends to a caller's text; the text is expected to be empty at the start of
// a document (a section header is preceded by a blank line unless it opens the
// text).
class TomlWriter {
 public:
  explicit TomlWriter(std::string& out) : out_(out) {}
  TomlWriter(const TomlWriter&) = delete;
  TomlWriter& operator=(const TomlWriter&) = delete;

  std::string& text() { return out_; }
  // How the secret fields of the records written seal their values; none:
  // written as they stand.
  SecretSealing* sealing() const { return sealing_; }
  void set_sealing(SecretSealing* sealing) { sealing_ = sealing; }
  // True while a value is written after its key (tables then are inline
  // tables, arrays inline arrays).
  bool in_inline() const { return inline_; }

  void string(std::string_view s);
  void integer(int64_t i);
  void floating(double d);
  void boolean(bool b) { b ? out_.append("true", 4) : out_.append("false", 5); }

  // Runs write() with the writer inline.
  template <class Write>
  Result<void> inline_value(Write&& write) {
    InlineScope scope(*this);
    return write();
  }

  // `[e0, e1, ...]`: element(i) writes element i inline.
  template <class Element>
  Result<void> inline_array(size_t count, Element&& element);

  // One `[[path]]` section per element at the current path: element(i)
  // writes the body of element i.
  template <class Element>
  Result<void> table_array(size_t count, Element&& element);

  // A table whose entries `entries(sink)` hands to `sink.entry<C>(key,
  // value)` in order, stopping at a failure: the body at the current path, or
  // an inline table when in_inline(). `sections` false promises that no entry
  // is a table or an array of tables, which spares the second walk.
  template <class Walk>
  Result<void> table(Walk&& entries, bool sections = true);

  class Entries;

 private:
  enum class Pass : uint8_t { Plain, Sections, Inline, Check };

  class InlineScope {
   public:
    explicit InlineScope(TomlWriter& w) : w_(w), was_(w.inline_) { w.inline_ = true; }
    ~InlineScope() { w_.inline_ = was_; }
    InlineScope(const InlineScope&) = delete;
    InlineScope& operator=(const InlineScope&) = delete;

   private:
    TomlWriter& w_;
    bool was_;
  };

  // Adds `key` to the path of the section being written; pop_path(mark)
  // takes it off again.
  size_t push_path(std::string_view key);
  void pop_path(size_t mark) { path_.resize(mark); }
  void header(bool array);

  template <class C, class V>
  Result<void> section(std::string_view key, TomlShape shape, const V& value) {
    const size_t mark = push_path(key);
    if (shape == TomlShape::Table) header(false);
    Result<void> r = C::write_toml(*this, value);
    pop_path(mark);
    return r;
  }

  std::string& out_;
  std::string path_;
  bool inline_ = false;
  SecretSealing* sealing_ = nullptr;
};

// Receives a table's entries for one walk over them.
class TomlWriter::Entries {
 public:
  template <class C, class V>
  Result<void> entry(std::string_view key, const V& value);

 private:
  friend class TomlWriter;
  Entries(TomlWriter& w, Pass pass) : w_(w), pass_(pass) {}

  TomlWriter& w_;
  Pass pass_;
  bool first_ = true;
};

// Appends `text` as a TOML basic string, with quotes and escapes.
void append_toml_string(std::string& out, std::string_view text);
// Appends `key` bare when it only holds A-Z a-z 0-9 _ -, else quoted.
void append_toml_key(std::string& out, std::string_view key);

// A TOML basic string with quotes and escapes.
std::string toml_quote(std::string_view text);
// A key: bare when it only holds A-Z a-z 0-9 _ -, else quoted.
std::string toml_key(std::string_view key);
// Shortest round-trip float text, with ".0" added to whole numbers.
std::string toml_float_text(double value);

// The document text `body(writer)` writes at the root.
template <class Body>
Result<std::string> write_toml_document(Body&& body) {
  std::string out;
  TomlWriter w(out);
  Result<void> r = body(w);
  if (!r) return std::move(r).take_error();
  return out;
}

// ---------------------------------------------------------------------------

template <class Element>
Result<void> TomlWriter::inline_array(size_t count, Element&& element) {
  InlineScope scope(*this);
  out_ += '[';
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out_.append(", ", 2);
    Result<void> r = element(i);
    if (!r) return r;
  }
  out_ += ']';
  return base::Ok();
}

template <class Element>
Result<void> TomlWriter::table_array(size_t count, Element&& element) {
  for (size_t i = 0; i < count; ++i) {
    header(true);
    Result<void> r = element(i);
    if (!r) return r;
  }
  return base::Ok();
}

template <class Walk>
Result<void> TomlWriter::table(Walk&& entries, bool sections) {
  if (inline_) {
    Entries sink(*this, Pass::Inline);
    Result<void> r = entries(sink);
    if (!r) return r;
    out_ += sink.first_ ? "{}" : " }";
    return base::Ok();
  }
  {
    Entries plain(*this, Pass::Plain);
    Result<void> r = entries(plain);
    if (r && sections) {
      Entries rest(*this, Pass::Sections);
      r = entries(rest);
    }
    // Without sections the one walk was in entry order.
    if (r || !sections) return r;
  }
  // A value of the other group may fail earlier in entry order: write every
  // entry once more in order, aside, for the failure that comes first.
  std::string scratch;
  TomlWriter aside(scratch);
  aside.sealing_ = sealing_;
  Entries check(aside, Pass::Check);
  return entries(check);
}

template <class C, class V>
Result<void> TomlWriter::Entries::entry(std::string_view key, const V& value) {
  switch (pass_) {
    case Pass::Inline: {
      w_.out_.append(first_ ? "{ " : ", ", 2);
      first_ = false;
      append_toml_key(w_.out_, key);
      w_.out_.append(" = ", 3);
      return C::write_toml(w_, value);
    }
    case Pass::Plain: {
      if (toml_shape_of<C>(value) != TomlShape::Inline) return base::Ok();
      append_toml_key(w_.out_, key);
      w_.out_.append(" = ", 3);
      InlineScope scope(w_);
      Result<void> r = C::write_toml(w_, value);
      w_.out_ += '\n';
      return r;
    }
    case Pass::Sections: {
      const TomlShape shape = toml_shape_of<C>(value);
      if (shape == TomlShape::Inline) return base::Ok();
      return w_.section<C>(key, shape, value);
    }
    case Pass::Check: {
      const TomlShape shape = toml_shape_of<C>(value);
      if (shape != TomlShape::Inline) return w_.section<C>(key, shape, value);
      InlineScope scope(w_);
      return C::write_toml(w_, value);
    }
  }
  return base::Ok();
}

}  // namespace vumo::core
