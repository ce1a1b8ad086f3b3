#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "sink_internal.hpp"
#include "vumo/base/thread.hpp"
#include "vumo/sink/sink.hpp"
#include "vumo/sink/terminal.hpp"

namespace vumo::sink {
namespace {

// The process-wide sink: created once by init_sink and never destroyed.
std::atomic<LogSink*> g_sink{nullptr};
std::once_flag g_once;

// Its writer, joined by shutdown_sink. Never destroyed either: a program that
// does not shut the sink down must not meet a joinable std::thread at exit.
struct SinkWriter {
  std::shared_ptr<SinkQueue> queue;
  std::thread thread;
  std::mutex mu;  // serialises shutdown_sink
};
std::atomic<SinkWriter*> g_writer{nullptr};

LogSink* start_sink_writer(SinkService service, std::string_view version) {
  std::filesystem::path path = resolve_log_dir() / (std::string(service_text(service)) + ".jsonl");
  auto queue = new_sink_queue(kSinkQueueCapacity);
  auto* sink = new LogSink(queue, build_sink_resource(service, version));  // lives for the process
  auto* writer = new SinkWriter;                                           // lives for the process
  writer->queue = queue;
  try {
    writer->thread = std::thread([queue, path] {
      base::set_current_thread_name("vumo-sink-writer");
      sink_writer_loop(queue, path, kSinkRotateBytes, kSinkGenerations);
    });
  } catch (const std::system_error&) {
    // No writer: the queue fills up and every later record is counted as dropped.
  }
  g_writer.store(writer);
  return sink;
}

}  // namespace

LogSink::LogSink(std::shared_ptr<SinkQueue> queue, SinkResource resource)
    : queue_(std::move(queue)),
      resource_(std::move(resource)),
      resource_json_(std::make_shared<const std::string>(resource_json(resource_))) {}

void LogSink::enqueue(SinkItem item) {
  if (!sink_queue_try_push(*queue_, std::move(item))) dropped_.fetch_add(1);
}

void LogSink::emit(Severity severity, EventCode code, Fields fields) {
  enqueue(SinkItem{write_sink_record(severity, code, fields, resource_), severity == Severity::Error});
  report_drops();
}

void LogSink::record_lines(std::vector<TimedLine> lines) {
  std::vector<SinkItem> items;
  items.reserve(lines.size());
  for (auto& l : lines) {
    // An ERROR record tells the process's usage when it was logged.
    if (l.severity == Severity::Error) {
      items.push_back(SinkItem{line_record(l.severity, l.line, l.at, *resource_json_), true});
    } else {
      items.push_back(SinkItem{std::move(l.line), false, PendingLineRecord{l.severity, l.at, resource_json_}});
    }
  }
  if (const size_t refused = sink_queue_try_push_all(*queue_, items)) dropped_.fetch_add(refused);
  report_drops();
}

const std::string& sink_item_record(SinkItem& item) {
  if (auto p = std::exchange(item.pending, std::nullopt))
    item.line = line_record(p->severity, item.line, p->at, *p->resource_json);
  return item.line;
}

void LogSink::report_drops() {
  uint64_t dropped = dropped_.exchange(0);
  if (dropped == 0) return;
  Fields report;
  report.dropped = dropped;
  std::string line = write_sink_record(Severity::Warn, EventCode::SinkSelfDropped, report, resource_);
  // A report that cannot be queued puts its count back, so the next report
  // still says how many records were lost.
  if (!sink_queue_try_push(*queue_, SinkItem{std::move(line), false})) dropped_.fetch_add(dropped);
}

LogSink& init_sink(SinkService service, std::string_view version) {
  std::call_once(g_once, [&] { g_sink.store(start_sink_writer(service, version)); });
  return *g_sink.load();
}

LogSink* sink_get() { return g_sink.load(); }

void shutdown_sink() {
  SinkWriter* writer = g_writer.load();
  if (writer == nullptr) return;
  std::lock_guard lock(writer->mu);
  sink_queue_close_senders(*writer->queue);
  if (writer->thread.joinable()) writer->thread.join();
}

void sink_emit(Severity severity, EventCode code, Fields fields) {
  LogSink* sink = g_sink.load();
  if (sink == nullptr) {
    fmt::print(stderr, "[vumo-sink:uninit] {} {} {}\n", severity_text(severity), event_code_text(code),
               fields_debug(fields));
    return;
  }
  sink->emit(severity, code, std::move(fields));
}

void sink_record_lines(std::vector<TimedLine> lines) {
  if (LogSink* sink = g_sink.load()) sink->record_lines(std::move(lines));
}

}  // namespace vumo::sink
