#include "vumo/net/trigger_secrets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vumo/net/protocol.hpp"
#include "vumo/net/wire_codec.hpp"

namespace vumo::net {
namespace {

using protocol::HttpMethod;
using protocol::TriggerConfig;
namespace trigger = protocol::trigger;

using Headers = std::vector<std::pair<std::string, std::string>>;

TriggerConfig fetch(Headers headers) {
  return trigger::HttpFetch{HttpMethod::Get, "https://example.test/x", std::move(headers), "body", 1000};
}
TriggerConfig hook(std::optional<std::string> secret) {
  return trigger::Webhook{"/hooks/a", std::move(secret), {HttpMethod::Post}};
}

TEST(TriggerSecrets, TheReplicatedTriggerConfigCarriesTheMask) {
  netlink::ProtocolRegistry reg;
  ASSERT_TRUE(register_protocol(reg).ok());
  const netlink::ComponentKind* kind = nullptr;
  for (const auto& k : reg.components())
    if (k.type == std::type_index(typeid(TriggerConfig))) kind = &k;
  ASSERT_NE(kind, nullptr);

  struct Case {
    const char* name;
    TriggerConfig stored;
    TriggerConfig seen;
  };
  const std::vector<Case> cases = {
      {"webhook secret", hook("s3cr3t-value"), hook("***")},
      {"webhook without secret", hook(std::nullopt), hook(std::nullopt)},
      {"fetch headers", fetch({{"Authorization", "Bearer tok-123"}, {"X-Key", "k-456"}}),
       fetch({{"Authorization", "***"}, {"X-Key", "***"}})},
      {"timer", trigger::Timer{500, "payload"}, trigger::Timer{500, "payload"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(kind->encode(std::any(c.stored), bytes).ok());
    for (const char* secret : {"s3cr3t-value", "tok-123", "k-456"})
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find(secret), std::string::npos);
    auto back = kind->decode(bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(std::any_cast<TriggerConfig>(*back), c.seen);
  }
}

TEST(TriggerSecrets, AMaskedValueKeepsWhatIsStored) {
  const TriggerConfig stored_hook = hook("old-secret");
  const TriggerConfig stored_fetch = fetch({{"A", "a1"}, {"B", "b1"}, {"A", "a2"}});
  struct Case {
    const char* name;
    const TriggerConfig* stored;
    TriggerConfig incoming;
    TriggerConfig want;
    bool lost;
  };
  const std::vector<Case> cases = {
      {"masked secret kept", &stored_hook, hook("***"), hook("old-secret"), false},
      {"new secret replaces", &stored_hook, hook("new"), hook("new"), false},
      {"secret removed", &stored_hook, hook(std::nullopt), hook(std::nullopt), false},
      {"masked secret with nothing stored", nullptr, hook("***"), hook(std::nullopt), true},
      {"masked secret over a fetch", &stored_fetch, hook("***"), hook(std::nullopt), true},
      {"headers by name and order", &stored_fetch, fetch({{"A", "***"}, {"B", "***"}, {"A", "***"}}),
       fetch({{"A", "a1"}, {"B", "b1"}, {"A", "a2"}}), false},
      {"reordered and edited", &stored_fetch, fetch({{"B", "***"}, {"A", "new"}, {"A", "***"}}),
       fetch({{"B", "b1"}, {"A", "new"}, {"A", "a1"}}), false},
      {"masked header that was not there", &stored_fetch, fetch({{"C", "***"}, {"A", "***"}}),
       fetch({{"C", ""}, {"A", "a1"}}), true},
      {"more masked than stored", &stored_fetch, fetch({{"B", "***"}, {"B", "***"}}), fetch({{"B", "b1"}, {"B", ""}}),
       true},
      {"masked header over a webhook", &stored_hook, fetch({{"A", "***"}}), fetch({{"A", ""}}), true},
      {"timer untouched", &stored_hook, trigger::Timer{1, "***"}, trigger::Timer{1, "***"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = keep_masked_secrets(c.stored, c.incoming);
    EXPECT_EQ(got.config, c.want);
    EXPECT_EQ(got.lost, c.lost);
  }
}

TEST(TriggerSecrets, MaskThenKeepGivesTheStoredConfigBack) {
  for (const TriggerConfig& stored : {hook("x"), hook(std::nullopt), fetch({{"A", "1"}, {"A", "2"}}), fetch({})}) {
    auto round = keep_masked_secrets(&stored, masked_trigger_secrets(stored));
    EXPECT_EQ(round.config, stored);
    EXPECT_FALSE(round.lost);
  }
}

}  // namespace
}  // namespace vumo::net
