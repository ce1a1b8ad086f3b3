#pragma once
// Boards drawn from a seed for the snapshot writer tests: every record kind,
// optional fields present and absent, empty and full lists, texts that need
// escapes or hold non-ASCII characters, numbers at their limits and floats of
// every class. The same seed gives the same board with every compiler and
// standard library: the generator is our own, and every draw is sequenced.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "vumo/core/grid_snapshot.hpp"

namespace vumo::core::testing {

// splitmix64.
class SampleRng {
 public:
  explicit SampleRng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[below(from.size())];
  }

 private:
  uint64_t s_;
};

struct SampleOptions {
  // Also draw values TOML cannot hold (u64 above the signed range), so that
  // writing fails now and then, sometimes in several places at once.
  bool unwritable = false;
  // Also draw NaN for the camera (NaN never compares equal after a read).
  bool nan = false;
};

inline std::string sample_text(SampleRng& rng) {
  static const std::vector<std::string> kFixed = {
      "",
      "plain",
      "node-1",
      "with \"quotes\"",
      "back\\slash",
      "tab\there",
      "two\nlines\r\n",
      std::string("nul\0byte", 8),
      "\x01\x08\x0c\x1f\x7f",
      "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9d\x84\x9e",
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
      "a.b",
      "key with spaces",
      "[[not a header]]",
      "= value",
      "#comment",
      "'single'",
      "\"\"\"triple\"\"\"",
  };
  if (rng.chance(60)) return rng.pick(kFixed);
  // A run of characters from a mixed alphabet.
  static const std::vector<std::string> kPieces = {"a",
                                                   "Z",
                                                   "0",
                                                   "_",
                                                   "-",
                                                   " ",
                                                   ".",
                                                   "\"",
                                                   "\\",
                                                   "\n",
                                                   "\t",
                                                   "\x02",
                                                   "\x7f",
                                                   "\xc3\xa9",
                                                   "\xe2\x82\xac",
                                                   "\xf0\x9f\x98\x80",
                                                   "{",
                                                   "}",
                                                   "[",
                                                   "]",
                                                   "=",
                                                   ",",
                                                   "#",
                                                   "'"};
  std::string out;
  const size_t n = rng.below(12);
  for (size_t i = 0; i < n; ++i) out += rng.pick(kPieces);
  return out;
}

inline std::optional<std::string> sample_maybe_text(SampleRng& rng) {
  if (rng.chance(50)) return std::nullopt;
  return sample_text(rng);
}

inline int32_t sample_i32(SampleRng& rng) {
  static const std::vector<int32_t> kEdges = {
      0, 1, -1, 2, 100, -100, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
  if (rng.chance(70)) return rng.pick(kEdges);
  return static_cast<int32_t>(static_cast<uint32_t>(rng.next()));
}

inline int64_t sample_i64(SampleRng& rng) {
  static const std::vector<int64_t> kEdges = {0, -1, 1700000000000, std::numeric_limits<int64_t>::min(),
                                              std::numeric_limits<int64_t>::max()};
  if (rng.chance(60)) return rng.pick(kEdges);
  return static_cast<int64_t>(rng.next());
}

inline uint64_t sample_u64(SampleRng& rng, const SampleOptions& o) {
  static const std::vector<uint64_t> kEdges = {0, 1, 1000, 60000, uint64_t{std::numeric_limits<int64_t>::max()}};
  if (o.unwritable && rng.chance(4)) return uint64_t{std::numeric_limits<int64_t>::max()} + 1 + rng.below(1000);
  if (rng.chance(70)) return rng.pick(kEdges);
  return rng.next() >> 1;
}

inline float sample_f32(SampleRng& rng, const SampleOptions& o) {
  static const std::vector<float> kEdges = {0.0f,
                                            -0.0f,
                                            1.0f,
                                            0.1f,
                                            -12.5f,
                                            1e-45f,
                                            1.17549435e-38f,
                                            3.40282347e38f,
                                            16777216.0f,
                                            1e10f,
                                            123456.789f,
                                            std::numeric_limits<float>::infinity(),
                                            -std::numeric_limits<float>::infinity()};
  if (o.nan && rng.chance(5)) return std::numeric_limits<float>::quiet_NaN();
  if (rng.chance(60)) return rng.pick(kEdges);
  // Any finite bit pattern.
  for (;;) {
    const auto bits = static_cast<uint32_t>(rng.next());
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (std::isfinite(f)) return f;
  }
}

template <class E, size_t N>
E sample_enum(SampleRng& rng) {
  return static_cast<E>(rng.below(N));
}

inline AgentNode sample_agent(SampleRng& rng) {
  static const std::vector<std::string> kTemplates = {"builtin-agent", "builtin-loop",   "builtin-table",
                                                      "builtin-belt",  "builtin-portal", "builtin-doc"};
  AgentNode a;
  a.id = sample_text(rng);
  a.name = sample_text(rng);
  a.gx = sample_i32(rng);
  a.gy = sample_i32(rng);
  a.width = sample_i32(rng);
  a.height = sample_i32(rng);
  a.system_prompt = sample_text(rng);
  for (size_t i = rng.below(4); i > 0; --i) a.projects.push_back(sample_text(rng));
  a.has_session = rng.chance(50);
  a.last_status = sample_text(rng);
  if (rng.chance(60)) a.template_id = rng.chance(80) ? rng.pick(kTemplates) : sample_text(rng);
  if (rng.chance(40)) {
    a.template_color = Rgb{static_cast<uint8_t>(rng.below(256)), static_cast<uint8_t>(rng.below(256)),
                           static_cast<uint8_t>(rng.below(256))};
  }
  for (size_t i = rng.below(3); i > 0; --i) a.overrides.push_back(rng.chance(70) ? "Prompt" : sample_text(rng));
  a.unplaced = rng.chance(20);
  a.created_by = sample_text(rng);
  a.webhook_path = sample_maybe_text(rng);
  a.portal_endpoint = sample_maybe_text(rng);
  a.endpoint_auth = sample_maybe_text(rng);
  a.graph_query = sample_maybe_text(rng);
  a.tool_id = sample_maybe_text(rng);
  a.tool_env_var = sample_maybe_text(rng);
  a.capability = sample_maybe_text(rng);
  a.email_default_to = sample_maybe_text(rng);
  a.email_from_name = sample_maybe_text(rng);
  a.doc_text = sample_maybe_text(rng);
  return a;
}

inline PipeNode sample_pipe(SampleRng& rng) {
  return PipeNode{sample_text(rng), sample_i32(rng), sample_i32(rng), sample_enum<PipeDir, 4>(rng)};
}

inline WireSnapshot sample_wire(SampleRng& rng) {
  return WireSnapshot{sample_text(rng), sample_text(rng), sample_maybe_text(rng), sample_maybe_text(rng)};
}

inline LoaderSnapshot sample_loader(SampleRng& rng, const SampleOptions& o) {
  return LoaderSnapshot{sample_text(rng), sample_u64(rng, o),    sample_text(rng), sample_enum<Direction, 4>(rng),
                        rng.chance(50),   sample_maybe_text(rng)};
}

inline PromptLoaderSnapshot sample_prompt_loader(SampleRng& rng) {
  return PromptLoaderSnapshot{sample_text(rng), sample_text(rng), sample_enum<Direction, 4>(rng)};
}

inline HttpFetchSnapshot sample_fetch(SampleRng& rng, const SampleOptions& o) {
  HttpFetchSnapshot f;
  f.node_id = sample_text(rng);
  f.method = sample_enum<HttpMethod, 6>(rng);
  f.url = sample_text(rng);
  for (size_t i = rng.below(4); i > 0; --i) {
    std::string value = sample_text(rng);  // drawn before the name
    std::string name = sample_text(rng);
    f.headers.emplace_back(std::move(name), std::move(value));
  }
  f.body = sample_text(rng);
  f.interval_ms = sample_u64(rng, o);
  f.orientation = sample_enum<Direction, 4>(rng);
  f.enabled = rng.chance(50);
  return f;
}

inline WebhookSnapshot sample_webhook(SampleRng& rng) {
  WebhookSnapshot w;
  w.node_id = sample_text(rng);
  w.path = sample_text(rng);
  w.secret = sample_maybe_text(rng);
  for (size_t i = rng.below(4); i > 0; --i) w.methods.push_back(sample_enum<HttpMethod, 6>(rng));
  w.orientation = sample_enum<Direction, 4>(rng);
  w.enabled = rng.chance(50);
  return w;
}

inline TrashedNode sample_trashed(SampleRng& rng, const SampleOptions& o) {
  TrashedNode t;
  t.deleted_at_epoch_ms = sample_i64(rng);
  t.doc_text = sample_maybe_text(rng);
  if (rng.chance(50)) t.agent = sample_agent(rng);
  if (rng.chance(30)) t.pipe = sample_pipe(rng);
  if (rng.chance(25)) t.trigger_cfg = sample_loader(rng, o);
  if (rng.chance(25)) t.prompt_loader_cfg = sample_prompt_loader(rng);
  if (rng.chance(25)) t.http_cfg = sample_fetch(rng, o);
  if (rng.chance(25)) t.webhook_cfg = sample_webhook(rng);
  for (size_t i = rng.below(3); i > 0; --i) t.wires.push_back(sample_wire(rng));
  return t;
}

inline void sample_text_map(SampleRng& rng, TextMap& out) {
  for (size_t i = rng.below(4); i > 0; --i) out[sample_text(rng)] = sample_text(rng);
}

// How many of each list a board gets: none (often), one, or a few.
inline size_t sample_count(SampleRng& rng, size_t most) {
  if (rng.chance(35)) return 0;
  if (rng.chance(40)) return 1;
  return rng.below(most + 1);
}

inline GridSnapshot sample_board(uint64_t seed, const SampleOptions& o = {}) {
  SampleRng rng(seed);
  GridSnapshot s;
  for (size_t i = sample_count(rng, 6); i > 0; --i) s.agents.push_back(sample_agent(rng));
  sample_text_map(rng, s.agent_runtimes);
  sample_text_map(rng, s.agent_harnesses);
  sample_text_map(rng, s.agent_models);
  for (size_t i = rng.below(4); i > 0; --i) s.node_orientations[sample_text(rng)] = sample_enum<Direction, 4>(rng);
  sample_text_map(rng, s.agent_slugs);
  sample_text_map(rng, s.spawned_by);
  sample_text_map(rng, s.node_creator);
  for (size_t i = sample_count(rng, 4); i > 0; --i) s.pipes.push_back(sample_pipe(rng));
  s.cam_x = sample_f32(rng, o);
  s.cam_y = sample_f32(rng, o);
  s.cam_zoom = rng.chance(30) ? 1.0f : sample_f32(rng, o);
  for (size_t i = sample_count(rng, 5); i > 0; --i) s.wires.push_back(sample_wire(rng));
  for (size_t i = sample_count(rng, 3); i > 0; --i) s.loaders.push_back(sample_loader(rng, o));
  for (size_t i = sample_count(rng, 2); i > 0; --i) s.prompt_loaders.push_back(sample_prompt_loader(rng));
  for (size_t i = sample_count(rng, 3); i > 0; --i) s.http_fetch_loaders.push_back(sample_fetch(rng, o));
  for (size_t i = sample_count(rng, 3); i > 0; --i) s.webhook_loaders.push_back(sample_webhook(rng));
  s.webhook_bind = sample_maybe_text(rng);
  for (size_t i = sample_count(rng, 3); i > 0; --i) s.trash.push_back(sample_trashed(rng, o));
  s.last_seq = sample_u64(rng, o);
  s.last_hash = rng.chance(50) ? std::string(64, 'a') : sample_text(rng);
  s.kept_base = sample_maybe_text(rng);
  if (rng.chance(50)) s.kept_base_seq = sample_u64(rng, o);
  if (rng.chance(50)) s.unapplied_from = sample_u64(rng, o);
  if (rng.chance(50)) s.unapplied_to = sample_u64(rng, o);
  s.unapplied_copy = sample_maybe_text(rng);
  return s;
}

}  // namespace vumo::core::testing
