// Change detection of cloud bodies: SipHash-1-3 with zero keys over a byte
// stream in which every text ends with 0xFF and every list starts with its
// length as 64-bit little endian, so adjacent fields cannot run together.
#include <algorithm>
#include <cstring>

#include "vumo/engine/cloud/cloud_bodies.hpp"

namespace vumo::engine::cloud {

namespace {

constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void absorb(uint64_t m, int rounds) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= m;
  }
};

uint64_t load_le(const unsigned char* p, size_t n) {
  uint64_t m = 0;
  for (size_t i = 0; i < n; ++i) m |= uint64_t{p[i]} << (8 * i);
  return m;
}

}  // namespace

uint64_t siphash(uint64_t k0, uint64_t k1, int c_rounds, int d_rounds, std::string_view bytes) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) s.absorb(load_le(p + i, 8), c_rounds);
  s.absorb(load_le(p + i, n - i) | (uint64_t{n & 0xff} << 56), c_rounds);
  s.v2 ^= 0xff;
  for (int r = 0; r < d_rounds; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t siphash13(std::string_view bytes) { return siphash(0, 0, 1, 3, bytes); }

void FingerprintInput::text(std::string_view s) {
  bytes_.append(s);
  bytes_.push_back('\xff');
}

void FingerprintInput::count(uint64_t n) {
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

uint64_t context_fingerprint(std::string_view system_prompt, const std::vector<std::string>& projects,
                             const std::vector<protocol::InjectedContextEntry>& injected,
                             const std::vector<std::string>& comms_peers) {
  FingerprintInput in;
  in.text(system_prompt);
  in.count(projects.size());
  for (const auto& p : projects) in.text(p);
  // Workflow entries ("es:...") change with every loop turn; a body is not
  // restarted for them.
  std::vector<const protocol::InjectedContextEntry*> kept;
  for (const auto& e : injected)
    if (!e.name.starts_with("es:")) kept.push_back(&e);
  in.count(kept.size());
  for (const auto* e : kept) {
    in.text(e->name);
    in.text(e->text);
  }
  in.count(comms_peers.size());
  for (const auto& peer : comms_peers) in.text(peer);
  return in.finish();
}

uint64_t credential_fingerprint(const EnvPairs& creds) {
  EnvPairs sorted = creds;
  std::sort(sorted.begin(), sorted.end());
  FingerprintInput in;
  in.count(sorted.size());
  for (const auto& [name, value] : sorted) {
    in.text(name);
    in.text(value);
  }
  return in.finish();
}

}  // namespace vumo::engine::cloud
