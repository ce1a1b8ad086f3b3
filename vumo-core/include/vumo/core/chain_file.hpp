#pragma once
// ChainFile: the event chain's file as its log reads and writes it. The log
// (event_chain.hpp) takes one at open and does all its work on its chain's
// file through it: FdChainFile over a descriptor by default, a test's own
// (faulty_chain_file.hpp) to see what a failed sync or write does.
//
//   auto file = std::make_unique<FdChainFile>();
//   if (auto o = file->open(path); !o) ...            // errno
//   if (auto a = file->append(line); !a) ...
//   if (auto s = file->sync(); !s) ...
//
// Errors are errno values. One call moves a whole span of bytes (a line, a
// buffer, a file's tail), never a byte at a time.
//
// Threads: the log's sync thread appends and syncs while its owner may read
// (read_at, size); nothing else runs at once. A file is opened once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "vumo/base/result.hpp"
#include "vumo/base/unique_fd.hpp"

namespace vumo::core {

class ChainFile {
 public:
  virtual ~ChainFile() = default;

  // Opens the chain at `path` for appending and reading. A missing file is
  // created owner-only and an existing one narrowed to owner-only (its lines
  // say who did what); a symbolic link there is refused.
  virtual base::Result<void, int> open(const std::filesystem::path& path) = 0;
  // Appends all of `bytes` at the end of the file. On failure some of them
  // may have been written: the caller cuts the file back.
  virtual base::Result<void, int> append(std::string_view bytes) = 0;
  // Makes every byte appended so far durable.
  virtual base::Result<void, int> sync() = 0;
  // Cuts the file to its first `size` bytes.
  virtual base::Result<void, int> cut(uint64_t size) = 0;
  // Fills `out` with the bytes from `offset` on; the count read, less than
  // out.size() only where the file ends.
  virtual base::Result<size_t, int> read_at(uint64_t offset, std::span<char> out) = 0;
  // The file's size in bytes.
  virtual base::Result<uint64_t, int> size() = 0;
};

// The chain's file on a descriptor.
class FdChainFile final : public ChainFile {
 public:
  FdChainFile() = default;
  // A file already open (for reading at least), as a reader without the log
  // takes it.
  explicit FdChainFile(base::UniqueFd fd) : fd_(std::move(fd)) {}

  base::Result<void, int> open(const std::filesystem::path& path) override;
  base::Result<void, int> append(std::string_view bytes) override;
  base::Result<void, int> sync() override;
  base::Result<void, int> cut(uint64_t size) override;
  base::Result<size_t, int> read_at(uint64_t offset, std::span<char> out) override;
  base::Result<uint64_t, int> size() override;

 private:
  base::UniqueFd fd_;
};

}  // namespace vumo::core
