// Records of terminal lines. A busy engine shows many lines a frame, so the
// record is written by hand around the resource text made once per sink,
// with the same member order nlohmann's sorted objects give the others.
#include <fmt/format.h>

#include "sink_internal.hpp"
#include "vumo/base/json_text.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/sink/sink.hpp"
#include "vumo/sink/terminal.hpp"

namespace vumo::sink {
namespace {

// Texts from outside may hold invalid UTF-8; the record must still come out.
void append_text(std::string& out, std::string_view text) {
  if (!base::append_json_string(out, text)) base::append_json_string(out, base::utf8_lossy(text));
}

}  // namespace

std::string line_record(Severity severity, std::string_view line, std::chrono::system_clock::time_point at,
                        std::string_view resource_json) {
  const TaggedLine tagged = split_tag(line);
  std::string out;
  out.reserve(resource_json.size() + line.size() + 192);
  out += R"({"attributes":{)";
  if (!tagged.tag.empty()) {
    out += R"("component":)";
    append_text(out, tagged.tag);
    out += ',';
  }
  out += R"("event.code":"log.line")";
  if (severity == Severity::Error) {
    if (auto u = read_process_usage()) {
      out += fmt::format(R"(,"process.cpu_ms":{},"process.peak_rss_mb":{})", u->cpu_ms, u->peak_rss_bytes >> 20);
    }
  }
  out += R"(},"body":)";
  append_text(out, scrub_sink_text(tagged.text));
  out += R"(,"resource":)";
  out += resource_json;
  out += fmt::format(R"(,"severity_number":{},"severity_text":"{}","timestamp":"{}","v":1}})",
                     severity_number(severity), severity_text(severity), rfc3339(at));
  return out;
}

std::string write_line_record(Severity severity, std::string_view line, std::chrono::system_clock::time_point at,
                              const SinkResource& resource) {
  return line_record(severity, line, at, resource_json(resource));
}

}  // namespace vumo::sink
