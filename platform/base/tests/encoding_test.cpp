#include "vumo/base/encoding.hpp"

#include <gtest/gtest.h>

namespace vumo::base {
namespace {

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hex, RoundTripAndRefusals) {
  Bytes data{0x00, 0x7f, 0x80, 0xff};
  EXPECT_EQ(to_hex(data), "007f80ff");
  auto back = from_hex("007F80ff");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, data);
  EXPECT_FALSE(from_hex("abc").ok());
  EXPECT_FALSE(from_hex("zz").ok());
}

struct B64Case {
  std::string plain, std, url;
};

TEST(Base64, Rfc4648Vectors) {
  const B64Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(as_bytes(c.plain)), c.std);
    EXPECT_EQ(base64url_encode(as_bytes(c.plain)), c.url);
    auto s = base64_decode(c.std);
    ASSERT_TRUE(s.ok()) << c.std;
    EXPECT_EQ(to_string(*s), c.plain);
    auto u = base64url_decode(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    EXPECT_EQ(to_string(*u), c.plain);
  }
}

TEST(Base64, StrictDecodingRefusesNonCanonicalText) {
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9v\n", "Z===", "-_8=", "Zm9v====", "Zg==Zg=="}) {
    EXPECT_FALSE(base64_decode(bad).ok()) << bad;
  }
  for (const char* bad : {"Zg==", "Zh", "Z", "+/8", "Zm9v="}) {
    EXPECT_FALSE(base64url_decode(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace vumo::base
