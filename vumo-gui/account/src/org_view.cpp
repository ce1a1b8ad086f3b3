#include "vumo/gui/account/org_view.hpp"

#include <fmt/format.h>

#include "org_worker.hpp"
#include "palette.hpp"
#include "vumo/base/log.hpp"
#include "vumo/gui/account/billing.hpp"
#include "vumo/gui/account/org_switcher.hpp"
#include "vumo/gui/ui/widgets.hpp"

namespace vumo::gui::account {
namespace {

using namespace palette;

constexpr float kSmall = 11.0f / 15.0f;

void forget_operator(OrgView& v) {
  v.balance.reset();
  v.auto_refill.reset();
  v.charges.clear();
  v.swarms.clear();
  v.balance_error.reset();
  v.auto_refill_error.reset();
  v.charges_error.reset();
  v.swarms_error.reset();
  v.box_status_note.reset();
  v.swarms_requested_at.reset();
  v.credits_loading = v.credits_loaded = v.swarms_loading = v.swarms_loaded = false;
}

// A result's value into `into` and its error cleared, or the error kept
// beside the old value; true on success.
template <class T, class Into>
bool take(base::Result<T>& result, Into& into, std::optional<std::string>& error) {
  if (!result) {
    error = result.error();
    return false;
  }
  into = std::move(*result);
  error.reset();
  return true;
}

std::string dollars(int64_t cents) {
  return fmt::format("{}${}.{:02}", cents < 0 ? "-" : "", (cents < 0 ? -cents : cents) / 100,
                     (cents < 0 ? -cents : cents) % 100);
}

void credits_part(const OrgView& v) {
  ui::label("CREDITS", kAccent);
  if (v.credits_loading) ui::label("loading\u2026", kMuted, kSmall);
  if (v.balance) {
    std::string line = "balance " + dollars(v.balance->balance_cents);
    if (v.balance->deposits_cents) line += " \u00b7 deposits " + dollars(*v.balance->deposits_cents);
    if (v.balance->charges_cents) line += " \u00b7 charges " + dollars(*v.balance->charges_cents);
    ui::label(line);
  }
  if (v.balance_error) ui::label(*v.balance_error, kError);
  if (v.auto_refill) {
    const auto& a = *v.auto_refill;
    std::string line = a.enabled ? "auto-refill on" : "auto-refill off";
    if (a.threshold_cents) line += " \u00b7 below " + dollars(*a.threshold_cents);
    if (a.amount_cents) line += " \u00b7 adds " + dollars(*a.amount_cents);
    if (a.card_on_file) line += *a.card_on_file ? " \u00b7 card on file" : " \u00b7 no card";
    ui::label(line, kMuted);
  }
  if (v.auto_refill_error) ui::label(*v.auto_refill_error, kError);
  for (const auto& c : v.charges) {
    ui::label(fmt::format("{} \u00b7 {} \u00b7 {}+{} tokens \u00b7 {}", dollars(c.charge_cents), c.model,
                          c.input_tokens, c.output_tokens, c.ts),
              kMuted, kSmall);
  }
  if (v.charges_error) ui::label(*v.charges_error, kError);
}

void swarms_part(const OrgView& v) {
  ui::separator();
  ui::label("SWARMS", kAccent);
  if (v.swarms_loading && v.swarms.empty()) ui::label("loading\u2026", kMuted, kSmall);
  for (const auto& row : v.swarms) {
    std::string line = row.name;
    if (row.status) line += " \u00b7 " + *row.status;
    if (row.date) line += " \u00b7 " + *row.date;
    ui::label(line);
    if (row.url) ui::label(*row.url, kMuted, kSmall);
  }
  if (v.swarms_error) ui::label(*v.swarms_error, kError);
  if (v.box_status_note) ui::label(*v.box_status_note, kMuted, kSmall);
}

}  // namespace

OrgViewReport draw_org_view_window(const OrgView& v) {
  OrgViewReport out;
  ui::Area window("org-view", {340, 32}, {340, 0}, ui::AreaStyle{kFill, kAccent, 10}, true);
  ui::label("ORG", kAccent, 13.0f / 15.0f);
  ui::same_line();
  out.refresh_credits = ui::button("refresh credits", !v.credits_loading);
  ui::same_line();
  out.refresh_swarms = ui::button("refresh swarms", !v.swarms_loading);
  ui::same_line();
  out.close = ui::button("\u2715");
  ui::spacing(6);
  ui::ScrollRegion body("org-view-body", 430);
  credits_part(v);
  swarms_part(v);
  return out;
}

void request_org_swarms(OrgView& v, const Auth& auth, std::chrono::steady_clock::time_point now) {
  if (!auth.session) {
    v.swarms_error = "sign in to see your swarms";
    return;
  }
  auto call = control_plane_call(auth);
  if (!call) {
    v.swarms_error = call.error();
    return;
  }
  v.swarms_loading = true;
  v.swarms_error.reset();
  v.swarms_requested_at = now;
  start_org_worker(v.events_tx, auth.epoch, std::move(*call),
                   [org = resolve_org_id(*auth.session)](const ControlPlaneCall& c) {
                     return OrgViewEventBody{run_org_swarms_worker(c, org)};
                   });
}

void request_org_credits(OrgView& v, const Auth& auth) {
  auto all = [&v](const std::string& text) { v.balance_error = v.auto_refill_error = v.charges_error = text; };
  if (!auth.session) return all("sign in to see your credits");
  auto org = resolve_org_id(*auth.session);
  if (!org) return all("couldn't work out your org from this session \u2014 sign in again");
  auto call = control_plane_call(auth);
  if (!call) return all(call.error());
  v.credits_loading = true;
  v.balance_error.reset();
  v.auto_refill_error.reset();
  v.charges_error.reset();
  start_org_worker(v.events_tx, auth.epoch, std::move(*call), [org = *org](const ControlPlaneCall& c) {
    return OrgViewEventBody{run_org_credits_worker(c, org)};
  });
}

void apply_org_view_report(OrgView& v, const Auth& auth, const OrgViewReport& report) {
  if (report.close) v.open = false;
  if (report.refresh_credits && !v.credits_loading) request_org_credits(v, auth);
  if (report.refresh_swarms && !v.swarms_loading) request_org_swarms(v, auth);
}

void draw_org_view(OrgView& v, const Auth& auth, bool& open_requested, bool draw,
                   std::chrono::steady_clock::time_point now) {
  if (open_requested) {
    open_requested = false;
    v.open = true;
    if (!v.credits_loaded && !v.credits_loading) request_org_credits(v, auth);
    if (!v.swarms_loaded && !v.swarms_loading) request_org_swarms(v, auth, now);
  }
  if (!v.open) return;
  if (!auth.session) {
    v.open = false;
    return;
  }
  if (v.swarms_loaded && !v.swarms_loading &&
      (!v.swarms_requested_at || now - *v.swarms_requested_at >= kOrgSwarmsRefresh)) {
    request_org_swarms(v, auth, now);
  }
  if (!draw) return;
  apply_org_view_report(v, auth, draw_org_view_window(v));
}

void poll_org_view(OrgView& v, const Auth& auth, const std::function<void(int64_t)>& record_balance) {
  if (v.epoch != auth.epoch) {
    forget_operator(v);
    v.epoch = auth.epoch;
  }
  for (auto& event : v.events_rx.drain()) {
    if (event.epoch != v.epoch) continue;  // begun for an operator who has signed out
    if (auto* swarms = std::get_if<SwarmsLoaded>(&event.body)) {
      v.swarms_loading = false;
      v.swarms_loaded = true;
      if (!swarms->rows) base::write_stderr_line(fmt::format("[org-view] swarms load failed: {}", swarms->rows.error()));
      take(swarms->rows, v.swarms, v.swarms_error);
      v.box_status_note = std::move(swarms->note);
    } else if (auto* credits = std::get_if<CreditsLoaded>(&event.body)) {
      v.credits_loading = false;
      v.credits_loaded = true;
      if (take(credits->balance, v.balance, v.balance_error) && record_balance) record_balance(v.balance->balance_cents);
      take(credits->auto_refill, v.auto_refill, v.auto_refill_error);
      take(credits->charges, v.charges, v.charges_error);
    }
  }
}

void draw_org_view_system(ecs::World& world) {
  auto* v = world.get_resource<OrgView>();
  const auto* auth = world.get_resource<Auth>();
  if (v == nullptr || auth == nullptr) return;
  draw_org_view(*v, *auth, world.init_resource<OrgWindowRequests>().open_org_view);
}

void poll_org_view_system(ecs::World& world) {
  auto* v = world.get_resource<OrgView>();
  const auto* auth = world.get_resource<Auth>();
  if (v == nullptr || auth == nullptr) return;
  auto* billing = world.get_resource<Billing>();
  if (billing == nullptr) return poll_org_view(*v, *auth);
  poll_org_view(*v, *auth, [billing](int64_t cents) { record_balance(*billing, cents); });
}

}  // namespace vumo::gui::account
