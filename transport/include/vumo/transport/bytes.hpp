#pragma once
// SharedBytes: an immutable, reference-counted byte run. Copies and slices
// share one allocation, so messages move through senders, fragments and
// receivers without their payload being copied.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vumo::transport {

class SharedBytes {
 public:
  SharedBytes() = default;
  explicit SharedBytes(std::vector<uint8_t> bytes)
      : buf_(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))), off_(0), len_(buf_->size()) {}
  static SharedBytes copy_of(std::span<const uint8_t> bytes) {
    return SharedBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  static SharedBytes from_string(std::string_view s) { return SharedBytes(std::vector<uint8_t>(s.begin(), s.end())); }

  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  const uint8_t* data() const { return buf_ ? buf_->data() + off_ : nullptr; }
  std::span<const uint8_t> span() const { return {data(), len_}; }
  uint8_t operator[](size_t i) const { return data()[i]; }

  // A view of [offset, offset + length) sharing this run's storage; the
  // caller keeps the range inside size().
  SharedBytes slice(size_t offset, size_t length) const {
    SharedBytes out = *this;
    out.off_ += offset;
    out.len_ = length;
    return out;
  }
  // True when both views share one allocation (tests check zero-copy paths).
  bool shares_storage_with(const SharedBytes& other) const { return buf_ && buf_ == other.buf_; }

  std::vector<uint8_t> to_vector() const { return {data(), data() + len_}; }
  friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
    auto x = a.span();
    auto y = b.span();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
  }

 private:
  std::shared_ptr<const std::vector<uint8_t>> buf_;
  size_t off_ = 0;
  size_t len_ = 0;
};

}  // namespace vumo::transport
