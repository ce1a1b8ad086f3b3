// The launch band: what the launch messages make of it, its body, and the
// system that frames it and acts on its buttons.
#include "vumo/gui/account/publish_band.hpp"

#include <fmt/format.h>

#include "billing_workers.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/gui/account/publish.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::account {
namespace {

namespace ev = billing_event;

constexpr float kBandWidth = 560;
constexpr float kBandMargin = 10;

PublishBand band(std::string text, BandState state, std::optional<std::string> id = std::nullopt) {
  return PublishBand{std::move(text), std::nullopt, std::move(id), false, state};
}

std::string unwatched_text(const ev::LaunchUnwatched& u) {
  if (!u.provision_id) {
    return "We stopped waiting for that checkout \u2014 no box build ever started on our side. If you closed the "
           "checkout, you can ignore this; if you completed payment, contact support and we'll make it right.";
  }
  if (!u.last_status || base::utf8_trim(*u.last_status).empty()) {
    return "We've stopped watching this launch from here. Our server is still tracking it and will settle it either "
           "way \u2014 press CHECK AGAIN for the latest.";
  }
  return fmt::format(
      "We've stopped watching this launch from here \u2014 last status: {} Our server is still "
      "tracking it and will settle it either way. Press CHECK AGAIN for the latest.",
      *u.last_status);
}

}  // namespace

std::optional<std::string> apply_band_side(Billing& billing, PublishStatus& status, const BillingEvent& event,
                                           const base::Log& log) {
  if (const auto* f = std::get_if<ev::Failure>(&event)) {
    status.band = band(f->error, BandState::Failed);
  } else if (const auto* s = std::get_if<ev::LaunchStatus>(&event)) {
    log.info("[publish] {}", s->text);
    status.band = band(s->text, BandState::InProgress);
  } else if (const auto* slow = std::get_if<ev::LaunchSlow>(&event)) {
    std::string text =
        "This is taking longer than our usual build window \u2014 we're still watching it and will show the outcome "
        "right here either way.";
    log.info("[publish] {}", text);
    status.band = band(std::move(text), BandState::Slow, slow->provision_id);
  } else if (const auto* u = std::get_if<ev::LaunchUnwatched>(&event)) {
    std::string text = unwatched_text(*u);
    log.info("[publish] {}", text);
    status.band = band(std::move(text), BandState::Unwatched, u->provision_id);
  } else if (const auto* failed = std::get_if<ev::LaunchFailed>(&event)) {
    billing.busy = false;
    log.error("[publish] {}{}", failed->status, failed->error ? fmt::format(" ({})", *failed->error) : "");
    billing.error = failed->status;
    status.band = PublishBand{failed->status, failed->error, std::nullopt, false, BandState::Failed};
  } else if (const auto* lost = std::get_if<ev::LaunchLostContact>(&event)) {
    std::string text =
        "We lost contact while watching this launch \u2014 the outcome is unknown from here. Once your connection is "
        "back, press CHECK AGAIN.";
    log.error("[publish] {}", text);
    status.band = band(std::move(text), BandState::LostContact, lost->provision_id);
  } else if (const auto* live = std::get_if<ev::LaunchLive>(&event)) {
    const std::string name = swarm_name_from_box_url(live->box_url);
    log.info("[publish] LIVE at {} \u2014 connecting to {}\u2026", live->box_url, name);
    status.band = band(fmt::format("Your swarm is live! Connecting to {}\u2026", name), BandState::InProgress);
    return live->box_url;
  }
  return std::nullopt;
}

BandColours band_colours(BandState state) {
  switch (state) {
    case BandState::InProgress:
      return {theme::kTextWhite, theme::kAccent};
    case BandState::Slow:
    case BandState::Unwatched:
    case BandState::LostContact:
      return {theme::kWarnSoft, theme::kWarnSoft};
    case BandState::Failed:
      return {theme::kErrorPale, theme::kAccent};
  }
  return {theme::kTextWhite, theme::kAccent};
}

void draw_publish_band_body(const PublishBand& b, std::span<const std::string> set_again, ui::Rgba8 text_colour,
                            PublishBandRequests& asked) {
  ui::text(b.text, text_colour, 13, true);
  const bool checkable = b.state == BandState::Unwatched || b.state == BandState::LostContact;
  bool first = true;
  auto next = [&] {
    if (!first) ui::same_line();
    first = false;
  };
  if (checkable && b.provision_id) {
    next();
    if (ui::sized_button("CHECK AGAIN", {.points = 12})) asked.check_again = *b.provision_id;
  }
  if (b.detail) {
    next();
    if (ui::sized_button(b.details_open ? "hide details" : "details", {.points = 12})) asked.toggle_details = true;
  }
  next();
  if (ui::sized_button("\u2715", {.points = 12})) asked.dismiss = true;
  if (b.details_open && b.detail) ui::text(*b.detail, theme::kTextMuted, 11, true);
  if (auto again = set_again_text(set_again); !again.empty()) ui::text(again, theme::kWarnSoft, 11, true);
}

void apply_band_requests(PublishStatus& status, Billing& billing, const std::optional<std::string>& token,
                         const PublishBandRequests& asked) {
  if (asked.dismiss) {
    status = PublishStatus{};
    return;
  }
  if (!status.band) return;
  if (asked.toggle_details) status.band->details_open = !status.band->details_open;
  if (!asked.check_again) return;
  status.band->text = "Checking on your launch\u2026";
  auto base = auth_base_url();
  if (!token || !base) {
    (void)billing.tx.send(
        ev::LaunchFailed{std::nullopt, "You're signed out \u2014 sign in from the account menu, then check again."});
    return;
  }
  start_launch_check(billing.tx, *base, *asked.check_again, *token);
}

void draw_publish_status(PublishStatus& status, Billing& billing, const std::optional<std::string>& token) {
  if (!status.band || !ui::frame_in_progress()) return;
  const BandColours colours = band_colours(status.band->state);
  PublishBandRequests asked;
  {
    const ui::Vec2 display = ui::display_size();
    const float width = kBandWidth + 2 * kBandMargin;
    ui::AreaStyle style{theme::kSurface, colours.stroke, kBandMargin};
    ui::Area area("publish-status-band", {(display.x - width) / 2, 12}, {width, 0}, style, false,
                  ui::AreaFrame{1, ui::Vec2{kBandMargin, kBandMargin}, std::nullopt, 1});
    draw_publish_band_body(*status.band, status.set_again, colours.text, asked);
  }
  apply_band_requests(status, billing, token, asked);
}

void draw_publish_status_system(ecs::World& world) {
  auto* status = world.get_resource<PublishStatus>();
  auto* billing = world.get_resource<Billing>();
  if (status == nullptr || billing == nullptr) return;
  draw_publish_status(*status, *billing, billing_access_token(world.get_resource<Auth>()));
}

}  // namespace vumo::gui::account
