#pragma once
// Redaction of binary attachments in agent stream events: each Base64 blob
// inside a JSON value is replaced, in place, by a marker that keeps only the
// blob's SHA-256 and size, so stored and replayed streams never hold the
// attachment itself.
//
//   RedactionStats stats;
//   redact_json_value(event, stats);   // event now carries markers; stats counts them
//
// A blob is an object with a text "data" and either "type": "base64" (exactly)
// or any "media_type". Its marker keeps the object's other members, sets
// "data" to "__jaxo_redacted__" and adds "jaxo_redaction": {"sha256", "bytes"}:
// the digest and size of the decoded bytes when "data" is strict standard
// Base64, else "raw:" + the digest of the text and the text's size.
//
// Promises: never fails; idempotent (an object holding "jaxo_redaction" is left
// alone with everything below it); a blob's other members are not walked.

#include <cstdint>

#include <nlohmann/json.hpp>

namespace vumo::runtime::principals {

inline constexpr const char* kRedactedData = "__jaxo_redacted__";

struct RedactionStats {
  uint64_t blobs = 0;
  uint64_t bytes = 0;
};

void redact_json_value(nlohmann::json& value, RedactionStats& stats);

}  // namespace vumo::runtime::principals
