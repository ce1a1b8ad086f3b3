#pragma once
// The update banner's contents: the announcement, Download, dismiss and,
// when the new version speaks another wire protocol, the redeploy warning.
// The view only reports the presses; the caller opens the download (only
// through open_download) and hides the banner.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::panels {

struct UpdateBannerInputs {
  std::string version;
  bool compatible = true;  // the new version still speaks this client's protocol
};

struct UpdateBannerIntent {
  bool download = false;
  bool dismiss = false;
};

struct BannerColours {
  ui::Rgba8 border;
  ui::Rgba8 text;
};
BannerColours update_banner_colours(bool compatible);

inline constexpr std::string_view kRedeployWarning =
    "\u26a0 Your swarm engines need redeploying first \u2014 this version speaks a newer wire they don't yet support.";

// The contents, drawn into the current area.
UpdateBannerIntent update_banner_view(const UpdateBannerInputs& in, ui::Painter* paint = nullptr);

// The download address goes to the browser only when it is https (not even
// http to this machine): "could not open the browser: refusing {scheme}
// URL" otherwise.
std::optional<std::string> download_refusal(std::string_view url);

// Opens `url` through `opener` (open_url of the client: xdg-open from an
// argument vector with the child environment) once it passes the rule.
base::Result<void> open_download(std::string_view url,
                                 const std::function<base::Result<void>(std::string_view)>& opener);

}  // namespace vumo::gui::panels
