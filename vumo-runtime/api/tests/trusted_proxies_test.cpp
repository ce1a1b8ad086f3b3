// Whom a request comes from by X-Forwarded-For: only through the proxies the
// engine trusts, and never by what a client wrote before their entries.

#include "vumo/runtime/api/trusted_proxies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vumo::runtime::api {
namespace {

using boost::asio::ip::make_address;

TEST(TrustedProxies, TheCallerIsTheFirstUntrustedHopFromTheRight) {
  const struct {
    const char* name;
    const char* trusted;
    const char* peer;
    std::vector<std::string_view> forwarded;
    const char* caller;
  } cases[] = {
      {"nothing trusted: the header is ignored", "", "127.0.0.1", {"10.0.0.1"}, "127.0.0.1"},
      {"a trusted proxy names the caller", "127.0.0.1", "127.0.0.1", {"10.0.0.1"}, "10.0.0.1"},
      {"what the client wrote before counts for nothing", "127.0.0.1", "127.0.0.1", {"10.0.0.9, 10.0.0.1"}, "10.0.0.1"},
      {"a chain of trusted proxies", "127.0.0.1, 10.0.0.0/8", "127.0.0.1", {"203.0.113.5, 10.1.2.3"}, "203.0.113.5"},
      {"a peer not trusted", "127.0.0.1", "127.0.0.2", {"10.0.0.1"}, "127.0.0.2"},
      {"a mapped peer counts as IPv4", "127.0.0.0/8", "::ffff:127.0.0.5", {"10.0.0.1"}, "10.0.0.1"},
      {"an entry that is no address stops at the hop", "127.0.0.1", "127.0.0.1", {"not an address"}, "127.0.0.1"},
      {"behind two proxies, garbage from the client",
       "127.0.0.1, 10.0.0.0/8",
       "127.0.0.1",
       {"junk, 10.0.0.3"},
       "10.0.0.3"},
      {"the last header line holds the last hops", "127.0.0.1", "127.0.0.1", {"10.0.0.9", "10.0.0.1"}, "10.0.0.1"},
      {"no header from a trusted proxy", "127.0.0.1", "127.0.0.1", {}, "127.0.0.1"},
      {"IPv6 proxies and a prefix", "::1, fd00::/8", "::1", {"fd00::5, 2001:db8::1"}, "2001:db8::1"},
      {"every hop trusted: the leftmost", "127.0.0.1, 10.0.0.0/8", "127.0.0.1", {"10.0.0.7"}, "10.0.0.7"},
      {"blanks around an entry", "127.0.0.1", "127.0.0.1", {" 10.0.0.1 "}, "10.0.0.1"},
      {"a prefix stops where it says", "10.0.0.0/24", "10.0.1.1", {"192.0.2.1"}, "10.0.1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto proxies = TrustedProxies::parse(c.trusted);
    EXPECT_EQ(forwarded_caller(make_address(c.peer), c.forwarded, proxies), make_address(c.caller));
  }
}

TEST(TrustedProxies, EntriesThatAreNoAddressOrPrefixAreLeftOut) {
  std::vector<std::string> bad;
  const auto proxies =
      TrustedProxies::parse(" 127.0.0.1, nope, 10.0.0.0/33, 10.0.0.0/, ::1/129, , fd00::/8,10.1.0.0/16 ", &bad);
  EXPECT_EQ(bad, (std::vector<std::string>{"nope", "10.0.0.0/33", "10.0.0.0/", "::1/129"}));
  for (const char* yes : {"127.0.0.1", "fd00::1", "10.1.200.3", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(proxies.trusts(make_address(yes))) << yes;
  }
  for (const char* no : {"127.0.0.2", "fe00::1", "10.2.0.1", "::1"})
    EXPECT_FALSE(proxies.trusts(make_address(no))) << no;
  EXPECT_TRUE(TrustedProxies::parse(" , ").empty());
}

}  // namespace
}  // namespace vumo::runtime::api
