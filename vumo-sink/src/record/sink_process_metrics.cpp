#include <fmt/format.h>

#include "sink_internal.hpp"
#include "vumo/sink/sink.hpp"

namespace vumo::sink {

std::string escape_label_value(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string process_metrics_text(std::string_view label) {
  std::string service_label = escape_label_value(label);
  auto usage = read_process_usage();
  auto current = read_current_rss_bytes();
  auto whole_mib = [](uint64_t bytes) { return (bytes >> 20) << 20; };
  std::string out;
  out += "# HELP jaxo_process_memory_bytes Current resident set size of this JAXO process.\n";
  out += "# TYPE jaxo_process_memory_bytes gauge\n";
  if (usage) {
    out += fmt::format("jaxo_process_memory_bytes{{service=\"{}\"}} {}\n", service_label,
                       whole_mib(current.value_or(usage->peak_rss_bytes)));
  }
  out += "# HELP jaxo_process_peak_memory_bytes Peak resident set size of this JAXO process.\n";
  out += "# TYPE jaxo_process_peak_memory_bytes gauge\n";
  if (usage) {
    out += fmt::format("jaxo_process_peak_memory_bytes{{service=\"{}\"}} {}\n", service_label,
                       whole_mib(usage->peak_rss_bytes));
  }
  out += "# HELP jaxo_process_cpu_seconds_total Cumulative CPU time (user+sys) of this JAXO process.\n";
  out += "# TYPE jaxo_process_cpu_seconds_total counter\n";
  if (usage) {
    out += fmt::format("jaxo_process_cpu_seconds_total{{service=\"{}\"}} {}\n", service_label,
                       static_cast<double>(usage->cpu_ms) / 1000.0);
  }
  return out;
}

}  // namespace vumo::sink
