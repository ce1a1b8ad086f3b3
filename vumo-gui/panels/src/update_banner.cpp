#include "vumo/gui/panels/update_banner.hpp"

#include <fmt/format.h>

#include "paint_target.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/common/open_url.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"

namespace vumo::gui::panels {

BannerColours update_banner_colours(bool compatible) {
  if (compatible) return {theme::kUpdateOk, theme::kUpdateOkText};
  return {theme::kUpdateOld, theme::kWarnPale};
}

UpdateBannerIntent update_banner_view(const UpdateBannerInputs& in, ui::Painter* paint) {
  UpdateBannerIntent out;
  const BannerColours colours = update_banner_colours(in.compatible);
  const std::string headline = fmt::format("\u2b06 JAXO {} is available", in.version);
  const ui::Vec2 at = ui::cursor_pos();
  const ui::Vec2 extent = ui::text_size(ui::FontFace::Sans, 12, headline);
  paint_with(paint, [&](ui::Painter& p) { p.text_styled(at, colours.text, headline, ui::FontFace::Sans, 12); });
  ui::reserve({extent.x + 8, extent.y});
  ui::same_line();
  if (ui::button("Download")) out.download = true;
  ui::same_line();
  if (ui::button("\u2715")) out.dismiss = true;
  ui::hover_tooltip("Dismiss");
  if (!in.compatible) {
    const ui::Vec2 warn_at = ui::cursor_pos();
    paint_with(paint, [&](ui::Painter& p) {
      p.text_styled(warn_at, theme::kText, kRedeployWarning, ui::FontFace::Sans, theme::kMinTextPoints);
    });
    ui::reserve(ui::text_size(ui::FontFace::Sans, 10.5f, kRedeployWarning));
  }
  return out;
}

std::optional<std::string> download_refusal(std::string_view url) {
  if (auto refusal = common::open_url_refusal(url)) return refusal;
  auto parts = common::url_parts(url);
  if (parts && parts->scheme == "https") return std::nullopt;
  return fmt::format("could not open the browser: refusing {} URL", parts ? parts->scheme : std::string("unreadable"));
}

base::Result<void> open_download(std::string_view url,
                                 const std::function<base::Result<void>(std::string_view)>& opener) {
  if (auto refusal = download_refusal(url)) return base::Err("{}", *refusal);
  if (!opener) return base::Err("no browser");
  return opener(url);
}

}  // namespace vumo::gui::panels
