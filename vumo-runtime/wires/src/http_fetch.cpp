// The fetch runtime's thread: polling tasks and manual fetches on one libcurl
// multi handle, and the registry through which the ECS thread steers them.

#include "vumo/runtime/wires/http_fetch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>
#include <variant>

#include "vumo/base/thread.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/runtime/outbound/fetch_call.hpp"

namespace vumo::runtime::wires {

FetchSpec fetch_spec_of(const trigger_kind::HttpFetch& f) {
  return FetchSpec{f.url, f.headers, f.body, f.interval_ms, f.method};
}

std::string fetch_url_label(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (parsed && parsed->has_authority() && !parsed->encoded_host().empty())
    return std::string(parsed->encoded_host().data(), parsed->encoded_host().size());
  const std::string_view head = base::utf8_cut_chars(url, 60);
  if (head.size() == url.size()) return std::string(url);
  return std::string(head) + "…";
}

uint64_t fetch_period_ms(uint64_t interval_ms) { return std::max<uint64_t>(interval_ms, 50); }

namespace {

using Clock = std::chrono::steady_clock;

outbound::FetchRequest request_of(const FetchSpec& s) {
  return outbound::FetchRequest{s.method, s.url, s.headers, s.body};
}

struct StartCmd {
  uint64_t id;
  FetchSpec spec;
  base::Sender<std::string> bodies;
};
struct StopCmd {
  uint64_t id;
};
struct ManualCmd {
  ecs::Entity node;
  FetchSpec spec;
  std::string corr, by;
};
using Command = std::variant<StartCmd, StopCmd, ManualCmd>;

struct Polling {
  uint64_t id;
  FetchSpec spec;
  std::string label;
  std::chrono::milliseconds period;
  Clock::time_point next_due;
  base::Sender<std::string> bodies;
  std::unique_ptr<outbound::detail::FetchCall> call;
};

struct Manual {
  ManualCmd cmd;
  std::string label;
  std::unique_ptr<outbound::detail::FetchCall> call;
};

}  // namespace

// Everything the fetch thread owns, plus the command queue the ECS thread
// fills. The multi handle outlives the thread: it is cleaned up after join.
class FetchWorker {
 public:
  FetchWorker(outbound::FetchPolicy policy, base::Sender<std::string> log_tx, base::Sender<ManualFetchResult> manual_tx)
      : policy_(std::move(policy)), log_tx_(std::move(log_tx)), manual_tx_(std::move(manual_tx)) {
    outbound::detail::ensure_curl_global();
    multi_ = curl_multi_init();
    thread_ = base::spawn_named("vumo-http-fetch", [this] { run(); });
  }
  ~FetchWorker() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    if (multi_) curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    for (auto& p : polling_) detach(p.call);
    for (auto& m : manual_) detach(m.call);
    if (multi_) curl_multi_cleanup(multi_);
  }

  void post(Command c) {
    {
      std::lock_guard lk(mu_);
      commands_.push_back(std::move(c));
    }
    if (multi_) curl_multi_wakeup(multi_);
  }

 private:
  void run() {
    if (!multi_) {
      (void)log_tx_.send("WARN    HTTP fetch runtime: libcurl multi handle unavailable");
      return;
    }
    for (;;) {
      std::vector<Command> batch;
      {
        std::lock_guard lk(mu_);
        if (stopping_) return;
        batch.swap(commands_);
      }
      for (auto& c : batch) std::visit([this](auto& cmd) { apply(cmd); }, c);
      launch_due(Clock::now());
      int running = 0;
      curl_multi_perform(multi_, &running);
      collect_done();
      curl_multi_poll(multi_, nullptr, 0, wait_ms(Clock::now()), nullptr);
    }
  }

  void apply(StartCmd& c) {
    const auto period = std::chrono::milliseconds(fetch_period_ms(c.spec.interval_ms));
    std::string label = fetch_url_label(c.spec.url);
    polling_.push_back(
        Polling{c.id, std::move(c.spec), std::move(label), period, Clock::now(), std::move(c.bodies), nullptr});
  }
  void apply(StopCmd& c) {
    auto it = std::find_if(polling_.begin(), polling_.end(), [&](const Polling& p) { return p.id == c.id; });
    if (it == polling_.end()) return;
    detach(it->call);
    polling_.erase(it);
  }
  void apply(ManualCmd& c) {
    std::string label = fetch_url_label(c.spec.url);
    Manual m{std::move(c), std::move(label), nullptr};
    m.call = std::make_unique<outbound::detail::FetchCall>(request_of(m.cmd.spec), policy_);
    if (!m.call->easy()) {
      finish(m, m.call->outcome(CURLE_OK));
      return;
    }
    curl_multi_add_handle(multi_, m.call->easy());
    manual_.push_back(std::move(m));
  }

  void launch_due(Clock::time_point now) {
    for (auto& p : polling_) {
      if (p.call || now < p.next_due) continue;
      // The next tick of the unchanged schedule that lies ahead.
      while (p.next_due <= now) p.next_due += p.period;
      p.call = std::make_unique<outbound::detail::FetchCall>(request_of(p.spec), policy_);
      if (!p.call->easy()) {
        finish(p, p.call->outcome(CURLE_OK));
        p.call.reset();
        continue;
      }
      curl_multi_add_handle(multi_, p.call->easy());
    }
  }

  void collect_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode code = msg->data.result;
      if (auto it = std::find_if(polling_.begin(), polling_.end(),
                                 [&](const Polling& p) { return p.call && p.call->easy() == easy; });
          it != polling_.end()) {
        const outbound::FetchOutcome got = it->call->outcome(code);
        detach(it->call);
        if (!finish(*it, got)) polling_.erase(it);
        continue;
      }
      if (auto it =
              std::find_if(manual_.begin(), manual_.end(), [&](const Manual& m) { return m.call->easy() == easy; });
          it != manual_.end()) {
        finish(*it, it->call->outcome(code));
        detach(it->call);
        manual_.erase(it);
      }
    }
  }

  // False when the task's owner is gone and the task should end.
  bool finish(const Polling& p, const outbound::FetchOutcome& got) {
    if (const auto* e = std::get_if<outbound::FetchError>(&got)) {
      (void)log_tx_.send(e->body_error ? fmt::format("WARN    fetch body error from {}: {}", p.label, e->text)
                                       : fmt::format("WARN    fetch failed for {}: {}", p.label, e->text));
      return true;
    }
    const auto& a = std::get<outbound::FetchAnswer>(got);
    const auto method = outbound::http_method_name(p.spec.method);
    if (outbound::method_sends_body(p.spec.method, p.spec.body)) {
      (void)log_tx_.send(
          fmt::format("LOADER  {} {}B → {} ({}) ← {}B", method, p.spec.body.size(), p.label, a.status, a.body.size()));
    } else {
      (void)log_tx_.send(fmt::format("LOADER  {} {} ({}) ← {}B", method, p.label, a.status, a.body.size()));
    }
    return p.bodies.send(a.body);
  }

  void finish(Manual& m, const outbound::FetchOutcome& got) {
    if (const auto* e = std::get_if<outbound::FetchError>(&got)) {
      (void)log_tx_.send(e->body_error ? fmt::format("WARN    manual fetch body error from {}: {}", m.label, e->text)
                                       : fmt::format("WARN    manual fetch failed for {}: {}", m.label, e->text));
      return;
    }
    const auto& a = std::get<outbound::FetchAnswer>(got);
    (void)log_tx_.send(fmt::format("LOADER  {} {} ({}) ← {}B (manual)", outbound::http_method_name(m.cmd.spec.method),
                                   m.label, a.status, a.body.size()));
    (void)manual_tx_.send(ManualFetchResult{m.cmd.corr, m.cmd.by, a.body, m.cmd.node});
  }

  void detach(std::unique_ptr<outbound::detail::FetchCall>& call) {
    if (call && call->easy()) curl_multi_remove_handle(multi_, call->easy());
    call.reset();
  }

  int wait_ms(Clock::time_point now) const {
    auto wait = std::chrono::milliseconds(1000);
    for (const auto& p : polling_) {
      if (p.call) continue;
      const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(p.next_due - now);
      wait = std::min(wait, std::max(until, std::chrono::milliseconds(0)));
    }
    return static_cast<int>(wait.count());
  }

  outbound::FetchPolicy policy_;
  base::Sender<std::string> log_tx_;
  base::Sender<ManualFetchResult> manual_tx_;
  CURLM* multi_ = nullptr;
  std::mutex mu_;
  std::vector<Command> commands_;
  bool stopping_ = false;
  std::list<Polling> polling_;
  std::list<Manual> manual_;
  std::jthread thread_;
};

struct HttpFetchRegistry::Impl {
  struct Entry {
    FetchSpec spec;
    uint64_t id;
    base::Receiver<std::string> bodies;
  };
  base::Receiver<std::string> log_rx;
  base::Receiver<ManualFetchResult> manual_rx;
  std::unordered_map<ecs::Entity, Entry> tasks;
  uint64_t next_id = 1;
  std::unique_ptr<FetchWorker> worker;  // last: stopped first
};

HttpFetchRegistry::HttpFetchRegistry() : HttpFetchRegistry(outbound::FetchPolicy{}) {}

HttpFetchRegistry::HttpFetchRegistry(outbound::FetchPolicy policy) : impl_(std::make_unique<Impl>()) {
  auto [log_tx, log_rx] = base::make_channel<std::string>();
  auto [manual_tx, manual_rx] = base::make_channel<ManualFetchResult>();
  impl_->log_rx = std::move(log_rx);
  impl_->manual_rx = std::move(manual_rx);
  impl_->worker = std::make_unique<FetchWorker>(std::move(policy), std::move(log_tx), std::move(manual_tx));
}

HttpFetchRegistry::~HttpFetchRegistry() = default;
HttpFetchRegistry::HttpFetchRegistry(HttpFetchRegistry&&) noexcept = default;
HttpFetchRegistry& HttpFetchRegistry::operator=(HttpFetchRegistry&&) noexcept = default;

void HttpFetchRegistry::start_fetch_task(ecs::Entity node, FetchSpec spec) {
  stop_fetch_task(node);
  auto [tx, rx] = base::make_channel<std::string>();
  const uint64_t id = impl_->next_id++;
  impl_->tasks.emplace(node, Impl::Entry{spec, id, std::move(rx)});
  impl_->worker->post(StartCmd{id, std::move(spec), std::move(tx)});
}

void HttpFetchRegistry::stop_fetch_task(ecs::Entity node) {
  auto it = impl_->tasks.find(node);
  if (it == impl_->tasks.end()) return;
  impl_->worker->post(StopCmd{it->second.id});
  impl_->tasks.erase(it);
}

void HttpFetchRegistry::fire_manual_fetch(ecs::Entity node, FetchSpec spec, std::string corr, std::string by) {
  impl_->worker->post(ManualCmd{node, std::move(spec), std::move(corr), std::move(by)});
}

const FetchSpec* HttpFetchRegistry::task_spec(ecs::Entity node) const {
  auto it = impl_->tasks.find(node);
  return it == impl_->tasks.end() ? nullptr : &it->second.spec;
}

std::vector<ecs::Entity> HttpFetchRegistry::task_nodes() const {
  std::vector<ecs::Entity> out;
  for (const auto& [e, entry] : impl_->tasks) out.push_back(e);
  return out;
}

std::vector<std::string> HttpFetchRegistry::take_log_lines() { return impl_->log_rx.drain(); }
std::vector<ManualFetchResult> HttpFetchRegistry::take_manual_results() { return impl_->manual_rx.drain(); }

std::vector<std::pair<ecs::Entity, std::vector<std::string>>> HttpFetchRegistry::take_bodies() {
  std::vector<std::pair<ecs::Entity, std::vector<std::string>>> out;
  for (auto& [e, entry] : impl_->tasks) {
    auto bodies = entry.bodies.drain();
    if (!bodies.empty()) out.emplace_back(e, std::move(bodies));
  }
  return out;
}

}  // namespace vumo::runtime::wires
