#pragma once
// Publishing the open board to a hosted box: packaging the board as a swarm
// file, the launch watcher that submits it and follows the provisioning job,
// the launch band with its on-demand re-check, and the watch for the box a
// subscription checkout starts. Everything the operator sees travels on
// Billing's channel (billing.hpp).
//
//   world.get_resource<common::PublishRequest>()->pending = true;  // served by the next frame
//
// Masked values: the engine shows a client "***" in place of a webhook's
// secret and of every fetch header value. Packaging never sends the mask as
// a value (it would become the secret or header on the box): those values
// are left out and the band lists what to set again on the box.
//
// Ids from the control plane's answers go into paths as one percent-encoded
// segment, so an id holding "/" or "?" cannot reach another route.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vumo/base/channel.hpp"
#include "vumo/base/log.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/account/billing.hpp"
#include "vumo/gui/files/board_records.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::account {

// Largest swarm file text that is submitted.
inline constexpr size_t kBootPathLimit = 40960;
inline constexpr const char* kPublishCopyFile = "publish.swarm.toml";
// The board as the file a box boots with: every node and wire entity of
// `world` through the files' one conversion (masked values left out and
// named in `set_again`).
using PublishPackage = files::PublishedBoard;
PublishPackage build_publish_package(ecs::World& world);

struct PublishRefused {
  std::string error;  // names the nodes that look like they hold a pasted secret
};
struct PublishFailed {
  std::string error;
};
// The swarm file text, or why there is none.
using PublishFile = std::variant<std::string, PublishRefused, PublishFailed>;
PublishFile render_publish_file(const core::GridSnapshot& snapshot);

// "set again on the box: webhook secret of A, header X-Key of B"; empty for none.
std::string set_again_text(std::span<const std::string> items);

// Serves one publish request: packages, refuses (with a LaunchFailed on the
// channel) or hands the file to a launch watcher on a worker. `token` is the
// signed-in access token, `base` the control plane's.
struct PublishInputs {
  PublishPackage package;
  std::optional<std::string> token;
  base::Result<std::string> base = base::Err("no control plane");
  std::chrono::milliseconds poll{2000};
};
void process_publish_request(const PublishInputs& in, Billing& billing, PublishStatus& status, const base::Log& log);
void process_publish_requests_system(ecs::World& world);

// ---- the launch watcher --------------------------------------------------

struct WatchLimits {
  std::chrono::milliseconds poll_interval{2000};
  uint32_t slow_mark = 600;     // announced before the poll after it
  uint32_t poll_ceiling = 900;  // then the watch ends without a verdict
  uint32_t contact_limit = 5;   // failed polls in a row
};

// Submits the swarm file and follows its job until a verdict, lost contact
// or the ceiling; every outcome is a message on `tx`.
void watch_provision(const base::Sender<BillingEvent>& tx, std::string base, const std::string& swarm_file,
                     const std::string& token, const base::Log& log, const WatchLimits& limits = {},
                     std::stop_token stop = {});

// Names the box after its host's first label: "https://b-42.boxes.example:443/x" is "b-42"; "swarm" when
// that leaves nothing.
std::string swarm_name_from_box_url(std::string_view url);

// The band's stage text for a failure at a known provisioning stage.
std::optional<std::string> failed_stage_text(std::string_view substate);

// ---- the band ---------------------------------------------------------------

// The message a provision document means for the band.
BillingEvent launch_event_from_status(const nlohmann::json& doc, const std::string& provision_id);
// GET {base}/provision/{id}: launch_event_from_status, or LaunchLostContact.
BillingEvent run_launch_check_worker(std::string base, const std::string& provision_id, const std::string& token);

// Applies the launch side of one message to the band; the box URL when the
// message was LaunchLive.
std::optional<std::string> apply_band_side(Billing& billing, PublishStatus& status, const BillingEvent& event,
                                           const base::Log& log);

// ---- the subscription box watch -------------------------------------------

struct BoxWatchLimits {
  std::chrono::milliseconds poll_interval{5000};
  uint32_t polls = 360;  // 30 minutes at 5 s
};

// The provisions list of {base}/me/provisions, or none.
std::optional<nlohmann::json> fetch_provisions(const std::string& base, const std::string& token);
// Adds the id of every subscription box of `list` to `ids`.
void collect_subscription_box_ids(const nlohmann::json& list, std::vector<std::string>& ids);
// Watches for the box the subscription checkout opened just before starts.
void run_box_watch_worker(const base::Sender<BillingEvent>& tx, std::string base, const std::string& token,
                          const BoxWatchLimits& limits = {}, std::stop_token stop = {});

}  // namespace vumo::gui::account
