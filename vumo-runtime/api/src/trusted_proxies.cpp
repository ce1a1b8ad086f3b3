#include "vumo/runtime/api/trusted_proxies.hpp"

#include <array>
#include <charconv>
#include <optional>

#include "vumo/base/utf8.hpp"

namespace vumo::runtime::api {

namespace asio = boost::asio;

namespace {

// IPv4-mapped IPv6 as the IPv4 address it carries.
asio::ip::address plain(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

std::optional<asio::ip::address> read_address(std::string_view text) {
  boost::system::error_code ec;
  auto a = asio::ip::make_address(std::string(base::utf8_trim(text)), ec);
  if (ec) return std::nullopt;
  return plain(a);
}

template <size_t N>
bool same_prefix(const std::array<unsigned char, N>& a, const std::array<unsigned char, N>& b, unsigned bits) {
  for (size_t i = 0; i < N && bits > 0; ++i, bits = bits > 8 ? bits - 8 : 0) {
    const unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

}  // namespace

TrustedProxies TrustedProxies::parse(std::string_view text, std::vector<std::string>* bad) {
  TrustedProxies out;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view entry = base::utf8_trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (entry.empty()) continue;
    const size_t slash = entry.find('/');
    auto base = read_address(entry.substr(0, slash));
    unsigned prefix = base && base->is_v4() ? 32 : 128;
    bool ok = base.has_value();
    if (ok && slash != std::string_view::npos) {
      const std::string_view bits = entry.substr(slash + 1);
      unsigned wanted = 0;
      auto [end, err] = std::from_chars(bits.data(), bits.data() + bits.size(), wanted);
      ok = !bits.empty() && err == std::errc{} && end == bits.data() + bits.size() && wanted <= prefix;
      prefix = wanted;
    }
    if (ok) {
      out.nets_.push_back(Net{*base, prefix});
    } else if (bad) {
      bad->emplace_back(entry);
    }
  }
  return out;
}

bool TrustedProxies::trusts(const asio::ip::address& address) const {
  const auto a = plain(address);
  for (const Net& n : nets_) {
    if (a.is_v4() && n.base.is_v4() && same_prefix(a.to_v4().to_bytes(), n.base.to_v4().to_bytes(), n.prefix)) {
      return true;
    }
    if (a.is_v6() && n.base.is_v6() && same_prefix(a.to_v6().to_bytes(), n.base.to_v6().to_bytes(), n.prefix)) {
      return true;
    }
  }
  return false;
}

std::vector<std::string_view> forwarded_for_values(const http::Request& req) {
  std::vector<std::string_view> out;
  auto [first, end] = req.headers.equal_range("x-forwarded-for");
  for (auto it = first; it != end; ++it) out.emplace_back(it->value().data(), it->value().size());
  return out;
}

asio::ip::address forwarded_caller(const asio::ip::address& peer, const std::vector<std::string_view>& forwarded_for,
                                   const TrustedProxies& proxies) {
  asio::ip::address hop = plain(peer);
  if (!proxies.trusts(hop)) return hop;
  for (auto line = forwarded_for.rbegin(); line != forwarded_for.rend(); ++line) {
    std::string_view rest = *line;
    while (true) {
      const size_t comma = rest.rfind(',');
      const std::string_view entry = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
      auto named = read_address(entry);
      if (!named) return hop;
      if (!proxies.trusts(*named)) return *named;
      hop = *named;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(0, comma);
    }
  }
  return hop;
}

}  // namespace vumo::runtime::api
