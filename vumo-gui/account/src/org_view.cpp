#include "vumo/gui/account/org_view.hpp"

#include <fmt/format.h>

#include "org_worker.hpp"
#include "vumo/base/log.hpp"
#include "vumo/gui/account/billing.hpp"
#include "vumo/gui/account/org_view_body.hpp"
#include "vumo/gui/account/org_switcher.hpp"
#include "vumo/gui/ui/frames.hpp"

namespace vumo::gui::account {
namespace {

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

}  // namespace

OrgViewRequests draw_org_view_window(const OrgView& v) {
  ui::Area window("org-view", {340, 32}, {0, 0}, ui::AreaStyle{theme::kSurface, theme::kAccent, 10}, true);
  return draw_org_view_body(v);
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
  start_org_worker(v.tx, auth.epoch, std::move(*call),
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
  start_org_worker(v.tx, auth.epoch, std::move(*call), [org = *org](const ControlPlaneCall& c) {
    return OrgViewEventBody{run_org_credits_worker(c, org)};
  });
}

void apply_org_view_report(OrgView& v, const Auth& auth, const OrgViewRequests& report) {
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
  for (auto& event : v.rx->drain()) {
    if (event.epoch != v.epoch) continue;  // begun for an operator who has signed out
    if (auto* swarms = std::get_if<SwarmsLoaded>(&event.body)) {
      v.swarms_loading = false;
      v.swarms_loaded = true;
      if (!swarms->rows)
        base::write_stderr_line(fmt::format("[org-view] swarms load failed: {}", swarms->rows.error()));
      take(swarms->rows, v.swarms, v.swarms_error);
      v.box_status_note = std::move(swarms->note);
    } else if (auto* credits = std::get_if<CreditsLoaded>(&event.body)) {
      v.credits_loading = false;
      v.credits_loaded = true;
      for (const auto& line : unshown_amount_lines(*credits)) base::write_stderr_line("[org-view] " + line);
      // A balance that did not fit 64 bits is no figure for the wallet.
      if (take(credits->balance, v.balance, v.balance_error) && record_balance &&
          !unreadable_amount(v.balance->unreadable, "balance_cents"))
        record_balance(v.balance->balance_cents);
      take(credits->auto_refill, v.auto_refill, v.auto_refill_error);
      take(credits->charges, v.charges, v.charges_error);
    }
  }
}

void draw_org_view_system(ecs::World& world) {
  auto* v = world.get_resource<OrgView>();
  const auto* auth = world.get_resource<Auth>();
  if (v == nullptr || auth == nullptr) return;
  draw_org_view(*v, *auth, world.init_resource<OrgWindowRequests>().open_org_view, true,
                std::chrono::steady_clock::now());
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
