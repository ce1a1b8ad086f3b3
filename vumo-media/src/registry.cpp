#include "vumo/media/registry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "vumo/base/encoding.hpp"
#include "vumo/base/random.hpp"
#include "vumo/base/unique_fd.hpp"

namespace vumo::media {

std::string_view media_kind_name(MediaKind kind) {
  switch (kind) {
    case MediaKind::Audio:
      return "Audio";
  }
  return "Audio";
}

std::string_view media_kind_wire_name(MediaKind kind) {
  switch (kind) {
    case MediaKind::Audio:
      return "audio";
  }
  return "audio";
}

std::string format_media_kinds(const std::vector<MediaKind>& kinds) {
  std::string out = "[";
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (i) out += ", ";
    out += media_kind_name(kinds[i]);
  }
  return out + "]";
}

int64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

namespace {

// Exactly 16 bytes from the device, or false.
bool read_device(const std::string& device, uint8_t (&out)[16]) {
  base::UniqueFd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  size_t got = 0;
  while (got < sizeof out) {
    const ssize_t n = ::read(fd.get(), out + got, sizeof out - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string fresh_room_token(const std::string& device) {
  uint8_t bytes[16];
  if (!read_device(device, bytes)) base::fill_random(bytes);
  return "room_" + base::to_hex(bytes);
}

std::string RoomRegistry::mint(RoomGrant grant, int64_t now_ms) {
  std::string token = fresh_room_token(random_device_);  // before the lock: no I/O under it
  std::lock_guard lock(mu_);
  std::erase_if(grants_, [now_ms](const auto& entry) { return entry.second.grant.expires_at_ms <= now_ms; });
  size_t held = 0;
  auto oldest = grants_.end();
  for (auto it = grants_.begin(); it != grants_.end(); ++it) {
    if (it->second.grant.principal_id != grant.principal_id) continue;
    ++held;
    if (oldest == grants_.end() || it->second.seq < oldest->second.seq) oldest = it;
  }
  if (held >= kMaxGrantsPerPrincipal) grants_.erase(oldest);
  grants_.insert_or_assign(token, Entry{std::move(grant), next_seq_++});
  return token;
}

void RoomRegistry::expire(int64_t now_ms) {
  std::lock_guard lock(mu_);
  std::erase_if(grants_, [now_ms](const auto& entry) { return entry.second.grant.expires_at_ms <= now_ms; });
}

base::Result<RoomGrant> RoomRegistry::lookup(std::string_view token, int64_t now_ms) {
  std::lock_guard lock(mu_);
  auto it = grants_.find(std::string(token));
  if (it == grants_.end()) return base::Err("unknown token");
  if (it->second.grant.expires_at_ms <= now_ms) {
    grants_.erase(it);
    return base::Err("expired");
  }
  return it->second.grant;
}

size_t RoomRegistry::size() const {
  std::lock_guard lock(mu_);
  return grants_.size();
}

}  // namespace vumo::media
