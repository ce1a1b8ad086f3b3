#pragma once
// What lets a caller that polls a list ask for it again cheaply: each list
// answer names its version (ETag), a caller that already holds that version
// is answered 304 with no body, and a caller that takes gzip gets the bytes
// compressed once for the version rather than once per request.
//
//   const std::string tag = list_etag(value->version);
//   if (holds_version(req.header("If-None-Match"), tag)) ... 304
//   if (accepts_gzip(req.header("Accept-Encoding"))) ... value->gzipped("nodes")

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vumo::runtime::api {

// The ETag of a published list's version: quoted, and with a tag of this
// run of the engine, so a version a caller kept from an earlier run never
// matches the list of this one.
std::string list_etag(uint64_t version);
// The ETag of an answer put together per request (a scoped list): its bytes'
// digest.
std::string body_etag(std::string_view body);

// Whether an If-None-Match header names `etag` (or is "*"). Weak tags
// (W/"...") match their strong form: a list's bytes are all that counts.
bool holds_version(std::optional<std::string_view> if_none_match, std::string_view etag);
// Whether an Accept-Encoding header takes gzip (or x-gzip, or "*") with a
// weight above zero.
bool accepts_gzip(std::optional<std::string_view> accept_encoding);

// The pieces, one after another, as one gzip stream.
std::string gzip_pieces(std::initializer_list<std::string_view> pieces);

}  // namespace vumo::runtime::api
