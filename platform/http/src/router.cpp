#include "vumo/http/router.hpp"

#include <fmt/format.h>

#include <utility>

namespace vumo::http {

namespace detail {
struct RouteNode {
  using Node = RouteNode;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> statics;
  std::unique_ptr<Node> param;
  std::string param_name;
  std::unique_ptr<Node> catch_all;  // a leaf: holds the routes of "*name"
  std::string catch_all_name;
  // Routes that end here, by method; `any` serves the methods not listed.
  std::map<std::string, Endpoint, std::less<>> methods;
  std::optional<Endpoint> any;

  bool has_routes() const { return !methods.empty() || any.has_value(); }
};
}  // namespace detail

namespace {

struct Segment {
  std::string_view text;
  size_t offset;  // where it starts in the path
};

// "/a/b/" -> "a", "b", "" (the path always starts with "/").
std::vector<Segment> split_path(std::string_view path) {
  std::vector<Segment> out;
  size_t start = 1;
  while (true) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back({path.substr(start), start});
      return out;
    }
    out.push_back({path.substr(start, slash - start), start});
    start = slash + 1;
  }
}

struct Capture {
  std::string_view name;
  std::string_view raw;
};

using Node = detail::RouteNode;

// Tries the branches of one segment in precedence order and backs out of a
// branch that leads to no route.
const Node* find_node(const Node& node, std::string_view path, const std::vector<Segment>& segs, size_t i,
                      std::vector<Capture>& captures) {
  if (i == segs.size()) return node.has_routes() ? &node : nullptr;
  std::string_view seg = segs[i].text;
  if (auto it = node.statics.find(seg); it != node.statics.end()) {
    if (const Node* hit = find_node(*it->second, path, segs, i + 1, captures)) return hit;
  }
  if (node.param && !seg.empty()) {
    captures.push_back({node.param_name, seg});
    if (const Node* hit = find_node(*node.param, path, segs, i + 1, captures)) return hit;
    captures.pop_back();
  }
  if (node.catch_all) {
    std::string_view rest = path.substr(segs[i].offset);
    if (!rest.empty() && node.catch_all->has_routes()) {
      captures.push_back({node.catch_all_name, rest});
      return node.catch_all.get();
    }
  }
  return nullptr;
}

}  // namespace

Router::Router() : root_(std::make_unique<Node>()) {}
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;
Router::~Router() = default;

base::Result<void> Router::add(verb method, std::string_view pattern, Handler handler, RouteOptions options) {
  auto text = boost::beast::http::to_string(method);
  return add(std::string_view(text.data(), text.size()), pattern, std::move(handler), std::move(options));
}

base::Result<void> Router::add(std::string_view method, std::string_view pattern, Handler handler,
                               RouteOptions options) {
  if (method.empty()) return base::Err("route {}: empty method", pattern);
  return insert(std::string(method), pattern, std::move(handler), std::move(options));
}

base::Result<void> Router::add_any(std::string_view pattern, Handler handler, RouteOptions options) {
  return insert(std::nullopt, pattern, std::move(handler), std::move(options));
}

base::Result<void> Router::insert(std::optional<std::string> method, std::string_view pattern, Handler handler,
                                  RouteOptions options) {
  if (pattern.empty() || pattern.front() != '/') return base::Err("route {}: a pattern starts with \"/\"", pattern);
  if (!handler) return base::Err("route {}: no handler", pattern);
  if (options.body_limit && !options.body_limit->too_large) {
    return base::Err("route {}: a body limit needs its answer", pattern);
  }
  auto segs = split_path(pattern);
  Node* node = root_.get();
  for (size_t i = 0; i < segs.size(); ++i) {
    std::string_view seg = segs[i].text;
    if (!seg.empty() && (seg.front() == ':' || seg.front() == '*')) {
      std::string_view name = seg.substr(1);
      if (name.empty()) return base::Err("route {}: a parameter needs a name", pattern);
      bool catch_all = seg.front() == '*';
      if (catch_all && i + 1 != segs.size()) return base::Err("route {}: \"*{}\" must be last", pattern, name);
      auto& child = catch_all ? node->catch_all : node->param;
      auto& child_name = catch_all ? node->catch_all_name : node->param_name;
      if (!child) {
        child = std::make_unique<Node>();
        child_name = std::string(name);
      } else if (child_name != name) {
        return base::Err("route {}: \"{}\" conflicts with \"{}{}\" at the same place", pattern, seg, seg.front(),
                         child_name);
      }
      node = child.get();
    } else {
      auto it = node->statics.find(seg);
      if (it == node->statics.end()) it = node->statics.emplace(std::string(seg), std::make_unique<Node>()).first;
      node = it->second.get();
    }
  }
  Endpoint endpoint{method.value_or(""), std::string(pattern), std::move(handler), std::move(options)};
  if (!method) {
    if (node->any) return base::Err("route {}: every method is already registered", pattern);
    node->any = std::move(endpoint);
    return base::Ok();
  }
  if (node->methods.count(*method)) return base::Err("route {} {}: already registered", *method, pattern);
  node->methods.emplace(std::move(*method), std::move(endpoint));
  return base::Ok();
}

RouteMatch Router::match(std::string_view method, std::string_view target) const {
  RouteMatch m;
  size_t q = target.find('?');
  m.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) m.query_raw = std::string(target.substr(q + 1));
  if (m.path.empty() || m.path.front() != '/') return m;

  auto segs = split_path(m.path);
  std::vector<Capture> captures;
  const Node* node = find_node(*root_, m.path, segs, 0, captures);
  if (!node) return m;

  const Endpoint* endpoint = nullptr;
  if (auto it = node->methods.find(method); it != node->methods.end()) {
    endpoint = &it->second;
  } else if (auto get = node->methods.find(std::string_view("GET")); method == "HEAD" && get != node->methods.end()) {
    endpoint = &get->second;
  } else if (node->any) {
    endpoint = &*node->any;
  }
  if (!endpoint) {
    m.outcome = RouteMatch::Outcome::kMethodNotAllowed;
    for (const auto& [name, _] : node->methods) m.allow += (m.allow.empty() ? "" : ", ") + name;
    return m;
  }

  for (const Capture& c : captures) {
    auto value = percent_decode(c.raw);
    if (!value) {
      m.outcome = RouteMatch::Outcome::kBadRequest;
      m.error = fmt::format("invalid path parameter {}: {}", c.name, value.error());
      return m;
    }
    m.params.emplace_back(std::string(c.name), std::move(*value));
  }
  auto query = parse_query(m.query_raw);
  if (!query) {
    m.outcome = RouteMatch::Outcome::kBadRequest;
    m.error = fmt::format("invalid query string: {}", query.error());
    return m;
  }
  m.query = std::move(*query);
  m.endpoint = endpoint;
  m.outcome = RouteMatch::Outcome::kFound;
  return m;
}

}  // namespace vumo::http
