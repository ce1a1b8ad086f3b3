#pragma once
// The launch status band over the canvas: its body (the status line in the
// state's colour, CHECK AGAIN while a launch is unwatched or out of
// contact, the details toggle, dismiss) and the system that frames it and
// carries out what the body asked for.
//
//   PublishBandRequests asked;
//   draw_publish_band_body(*status.band, status.set_again, band_colours(state).text, asked);

#include <span>
#include <string>

#include "vumo/ecs/world.hpp"
#include "vumo/gui/account/billing.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::account {

struct PublishBandRequests {
  std::optional<std::string> check_again;  // the launch id
  bool toggle_details = false;
  bool dismiss = false;
};

struct BandColours {
  ui::Rgba8 text;
  ui::Rgba8 stroke;
};
BandColours band_colours(BandState state);

// Draws the band's content in the current area (at most 560 wide).
void draw_publish_band_body(const PublishBand& band, std::span<const std::string> set_again, ui::Rgba8 text_colour,
                            PublishBandRequests& asked);

// Carries out the body's requests: dismiss empties the status, toggle flips
// the details, CHECK AGAIN starts a re-check (signed out: a failed band on
// the channel).
void apply_band_requests(PublishStatus& status, Billing& billing, const std::optional<std::string>& token,
                         const PublishBandRequests& asked);

// One UI pass: the "publish-status-band" area with the body, then its requests.
void draw_publish_status(PublishStatus& status, Billing& billing, const std::optional<std::string>& token);
void draw_publish_status_system(ecs::World& world);

}  // namespace vumo::gui::account
