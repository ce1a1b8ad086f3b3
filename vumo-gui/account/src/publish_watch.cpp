// The workers that follow a launch: the watcher of a submitted board, the
// on-demand re-check of the band, and the watch for the box a subscription
// checkout starts, each reporting only on Billing's channel; and the
// hand-over of the box once it is live.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "billing_workers.hpp"
#include "json_fields.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/gui/account/control_request.hpp"
#include "vumo/gui/account/hosted_boxes.hpp"
#include "vumo/gui/account/publish.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/files/swarm_registry.hpp"

namespace vumo::gui::account {
namespace {

namespace ev = billing_event;
namespace jf = json_fields;
using nlohmann::json;

// A body that is not JSON reads as an object without fields.
json parse_or_null(const std::string& body) { return json::parse(body, nullptr, false); }

bool ok_status(long status) { return status >= 200 && status <= 299; }

std::string provision_url(const std::string& base, const std::string& id) {
  return base + "/provision/" + path_segment(id);
}

// The payment refusal of a provision request.
void payment_refused(const base::Sender<BillingEvent>& tx, const json& doc, const std::string& swarm_file,
                     const base::Log& log) {
  const std::string message = jf::text_or(doc, "message", "your org isn't funded \u2014 add a card to launch.");
  const auto code = jf::text(doc, "code");
  if (code == "no_card") {
    log.error("[publish] no card on file \u2014 choose a box tier");
    (void)tx.send(ev::NeedsBox{swarm_file});
  } else if (code == "not_funded" || code == "balance_empty") {
    log.error("[publish] not funded \u2014 add credits to launch");
    (void)tx.send(ev::NeedsFunds{});
  } else {
    log.error("[publish] PAYMENT REQUIRED: {}", message);
    (void)tx.send(ev::Failure{fmt::format(
        "Publish is blocked: {} \u2014 open Billing from the account menu, then press Publish again.", message)});
  }
}

bool is_subscription_box(const json& item) {
  const auto ref = jf::text(item, "template_ref");
  return ref && ref->starts_with("subscription:") && jf::text(item, "id");
}

}  // namespace

std::optional<std::string> failed_stage_text(std::string_view substate) {
  if (substate == "boot_stamp" || substate == "tls" || substate == "engine_boot") {
    return "The box started but never came online \u2014 we tore it down.";
  }
  if (substate == "ec2" || substate == "dns") {
    return "We couldn't get the resources to build your box \u2014 this is on us, nothing was charged for a working "
           "box. Try again shortly.";
  }
  return std::nullopt;
}

void watch_provision(const base::Sender<BillingEvent>& tx, std::string base, const std::string& swarm_file,
                     const std::string& token, const base::Log& log, const WatchLimits& limits, std::stop_token stop) {
  base = without_trailing_slashes(std::move(base));
  const json request{{"swarm_file", swarm_file}, {"template_ref", kPublishTemplateRef}};
  auto answer = control_request("POST", base + "/provision", token, request.dump());
  if (!answer) {
    const std::string why = transport_text(answer.error());
    log.error("[publish] request failed: {}", why);
    (void)tx.send(ev::LaunchFailed{why,
                                   "We couldn't reach the launch service \u2014 check your internet connection, "
                                   "then press Publish again."});
    return;
  }
  const json doc = parse_or_null(answer->body);
  if (answer->status == 402) return payment_refused(tx, doc, swarm_file, log);
  if (!ok_status(answer->status)) {
    const std::string status = common::status_with_reason(answer->status);
    log.error("[publish] failed ({}): {}", status, answer->body);
    std::optional<std::string> error;
    if (!base::utf8_trim(answer->body).empty()) error = shorten_error_body(answer->body);
    (void)tx.send(ev::LaunchFailed{std::move(error),
                                   fmt::format("The launch service returned an error (HTTP {}) \u2014 try again in a "
                                               "moment; if it keeps happening, contact support.",
                                               status)});
    return;
  }
  const std::string job = jf::text_or(doc, "job_id", "");
  log.info("[publish] launch started (job {}) \u2014 provisioning your box\u2026", job);
  (void)tx.send(ev::LaunchStatus{"Queued \u2014 your box will start building in a moment\u2026"});

  std::optional<std::string> last_sent;
  uint32_t failures = 0;
  for (uint32_t n = 1; n <= limits.poll_ceiling; ++n) {
    if (n == limits.slow_mark + 1) {
      log.error("[publish] past the provisioner's declared build worst case ({}s) \u2014 still watching (job {})", 1200,
                job);
      (void)tx.send(ev::LaunchSlow{job});
    }
    if (!pause(stop, limits.poll_interval)) return;
    auto poll = control_request("GET", provision_url(base, job), token, std::nullopt);
    if (!poll || !ok_status(poll->status)) {
      if (!poll)
        log.error("[publish] poll error: {}", transport_text(poll.error()));
      else
        log.error("[publish] poll failed ({})", common::status_with_reason(poll->status));
      if (++failures >= limits.contact_limit) {
        (void)tx.send(ev::LaunchLostContact{job});
        return;
      }
      continue;
    }
    failures = 0;
    const json st = parse_or_null(poll->body);
    const std::string status = jf::text_or(st, "status", "?");
    const std::string text = jf::text_or(st, "status_message", status);
    if (text != last_sent) {
      log.info("[publish]   {} (status: {})", text, status);
      (void)tx.send(ev::LaunchStatus{text});
      last_sent = text;
    }
    if (status == "live") {
      const std::string url = jf::text_or(st, "box_url", "");
      log.info("[publish] LIVE \u2014 your swarm is up{}", url.empty() ? std::string() : " at " + url);
      if (!url.empty())
        (void)tx.send(ev::LaunchLive{url});
      else
        (void)tx.send(ev::LaunchStatus{"Your swarm is live!"});
      return;
    }
    if (status == "failed") {
      const auto cause = jf::text(st, "failure_cause");
      const auto substate = jf::text(st, "substate");
      const auto error = jf::text(st, "error");
      log.error("[publish] FAILED (cause: {}, substate: {}): {}", cause.value_or("-"), substate.value_or("-"),
                error.value_or("unknown error"));
      std::string shown = text;
      if (!cause && substate) {
        if (auto stage = failed_stage_text(*substate)) shown = *stage;
      }
      (void)tx.send(ev::LaunchFailed{error, shown});
      return;
    }
  }
  log.error("[publish] watch ceiling reached, job {} still non-terminal \u2014 band stays re-checkable.", job);
  (void)tx.send(ev::LaunchUnwatched{job, last_sent});
}

BillingEvent launch_event_from_status(const json& doc, const std::string& provision_id) {
  const std::string status = jf::text_or(doc, "status", "");
  const std::string message = jf::text_or(doc, "status_message", status);
  if (status == "live") {
    if (auto url = jf::nonempty_text(doc, "box_url")) return ev::LaunchLive{*url};
    return ev::LaunchStatus{"Your swarm is live!"};
  }
  if (status == "failed") return ev::LaunchFailed{jf::text(doc, "error"), message};
  return ev::LaunchUnwatched{provision_id, message.empty() ? std::nullopt : std::optional(message)};
}

BillingEvent run_launch_check_worker(std::string base, const std::string& provision_id, const std::string& token) {
  base = without_trailing_slashes(std::move(base));
  auto answer = control_request("GET", provision_url(base, provision_id), token, std::nullopt);
  if (!answer || !ok_status(answer->status)) return ev::LaunchLostContact{provision_id};
  return launch_event_from_status(parse_or_null(answer->body), provision_id);
}

std::optional<json> fetch_provisions(const std::string& base, const std::string& token) {
  auto answer = control_request("GET", base + "/me/provisions", token, std::nullopt);
  if (!answer || !ok_status(answer->status)) return std::nullopt;
  json doc = json::parse(answer->body, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

void collect_subscription_box_ids(const json& list, std::vector<std::string>& ids) {
  if (!list.is_array()) return;
  for (const auto& item : list) {
    if (is_subscription_box(item)) ids.push_back(*jf::text(item, "id"));
  }
}

void run_box_watch_worker(const base::Sender<BillingEvent>& tx, std::string base, const std::string& token,
                          const BoxWatchLimits& limits, std::stop_token stop) {
  base = without_trailing_slashes(std::move(base));
  (void)tx.send(
      ev::LaunchStatus{"Waiting for checkout \u2014 your box build starts automatically once payment "
                       "completes\u2026"});
  std::vector<std::string> baseline;
  if (auto first = fetch_provisions(base, token)) collect_subscription_box_ids(*first, baseline);
  std::optional<std::string> recorded;
  std::optional<std::string> last_sent;
  for (uint32_t n = 0; n < limits.polls; ++n) {
    if (!pause(stop, limits.poll_interval)) return;
    auto list = fetch_provisions(base, token);
    if (!list || !list->is_array()) continue;
    const json* box = nullptr;
    for (const auto& item : *list) {
      if (!is_subscription_box(item)) continue;
      const std::string id = *jf::text(item, "id");
      const bool is_new = std::find(baseline.begin(), baseline.end(), id) == baseline.end();
      // Once recorded, the watch follows that box and no other.
      if ((recorded && id == *recorded) || (!recorded && (baseline.empty() || is_new))) {
        box = &item;
        break;
      }
    }
    if (box == nullptr) continue;
    if (!recorded) recorded = *jf::text(*box, "id");
    const std::string text = jf::text_or(*box, "status_message", "Building your box\u2026");
    if (text != last_sent) {
      (void)tx.send(ev::LaunchStatus{text});
      last_sent = text;
    }
    const std::string status = jf::text_or(*box, "status", "");
    if (status == "failed") {
      (void)tx.send(ev::LaunchFailed{jf::text(*box, "error"), text});
      return;
    }
    if (status == "live") {
      // Live without an address: the band's CHECK AGAIN asks the box itself.
      if (auto url = jf::nonempty_text(*box, "box_url"))
        (void)tx.send(ev::LaunchLive{*url});
      else
        (void)tx.send(ev::LaunchUnwatched{*recorded, std::string("Your swarm is live!")});
      return;
    }
  }
  (void)tx.send(ev::LaunchUnwatched{recorded, last_sent});
}

void start_box_watch(const base::Sender<BillingEvent>& tx, const std::string& base, const std::string& token,
                     std::chrono::milliseconds poll) {
  BoxWatchLimits limits;
  limits.poll_interval = poll;
  common::spawn_worker("gui-box-watch", [tx, base, token, limits](std::stop_token stop) {
    run_box_watch_worker(tx, base, token, limits, std::move(stop));
  });
}

void start_launch_check(const base::Sender<BillingEvent>& tx, const std::string& base, const std::string& id,
                        const std::string& token) {
  common::spawn_worker("gui-launch-chk", [tx, base, id, token](std::stop_token) {
    (void)tx.send(run_launch_check_worker(base, id, token));
  });
}

std::string swarm_name_from_box_url(std::string_view url) {
  while (url.starts_with("https://")) url.remove_prefix(8);
  while (url.starts_with("http://")) url.remove_prefix(7);
  const std::string_view host = url.substr(0, url.find_first_of(":/"));
  const std::string_view name = host.substr(0, host.find('.'));
  return name.empty() ? std::string("swarm") : std::string(name);
}

namespace {

uint64_t epoch_seconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

}  // namespace

// The live box becomes the current swarm: the registry records that the
// local board was published as it, and the connection switches to it. Only
// an https box (or http on this machine) is connected to, as the link hands
// it the operator's credentials.
void hand_over_live_box(const std::string& url, BillingWorld& w, PublishStatus& status, const base::Log& log) {
  const std::string name = swarm_name_from_box_url(url);
  if (!credential_target_allowed(url)) {
    log.error("[publish] refusing to connect to the live box at {}: its address is not https", url);
    status.band =
        PublishBand{"Your swarm is live, but its address is not https \u2014 the client does not connect to it.", url,
                    std::nullopt, false, BandState::Failed};
    return;
  }
  const std::string local = w.connection != nullptr ? w.connection->name : std::string();
  auto saved = files::edit_swarm_registry(w.registry, [&](files::SwarmRegistry& reg) {
    return files::record_swarm_publication(w.registry, reg, local, name, url, epoch_seconds());
  });
  if (!saved) {
    log.error("[publish] supersede link NOT recorded ({}) \u2014 edits to the local board may silently diverge",
              saved.error());
  } else {
    log.info("[publish] transition recorded: local '{}' \u2192 superseded by remote '{}'", local, name);
  }
  // The control plane named this box as the operator's own: it may trade
  // their token for a session like the boxes of the listing.
  if (w.hosted_boxes != nullptr) {
    auto boxes = w.hosted_boxes->get();
    if (std::find(boxes.begin(), boxes.end(), url) == boxes.end()) {
      boxes.push_back(url);
      w.hosted_boxes->set(std::move(boxes));
    }
  }
  w.connect.replace(common::RemoteTarget{name, url, false});
}

}  // namespace vumo::gui::account
