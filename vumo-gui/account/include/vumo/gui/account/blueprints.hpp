#pragma once
// The blueprint library kept by the control plane: the record of one
// blueprint, the request bodies, the `BlueprintClient` resource with its
// request operations (each a worker carrying the access token) and the frame
// system that applies their results. Ids go into request paths as one
// percent-encoded segment.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/channel.hpp"
#include "vumo/base/result.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/account/access_token.hpp"
#include "vumo/protocol/swarm_file.hpp"
#include "vumo/gui/common/inbox.hpp"

namespace vumo::gui::account {

struct BlueprintListing {
  std::string id;
  std::string name = "(unnamed)";
  std::string description;
  std::string visibility = "private";
  std::string owner_principal_id;
  std::string body;
  std::string recommended_tier = "2gb";
  bool operator==(const BlueprintListing&) const = default;
};

struct NewBlueprint {
  std::string name;
  std::string description;
  std::optional<std::string> swarm_id;
  std::string visibility;
  std::string recommended_tier;
  std::string body;
};

struct BlueprintPatch {
  std::optional<std::string> name, description, visibility, body, recommended_tier;
};

nlohmann::json new_blueprint_json(const NewBlueprint& b);
nlohmann::json blueprint_patch_json(const BlueprintPatch& p);

// Invalid ("blueprint missing `id`") unless an object with a non-empty id.
base::Result<BlueprintListing> blueprint_from_json(const nlohmann::json& value);
// An array of records; the invalid ones are left out.
base::Result<std::vector<BlueprintListing>> parse_blueprint_list(std::string_view text);
base::Result<BlueprintListing> parse_blueprint_response(std::string_view text);

// A blueprint's body as a swarm file; none when it does not parse as one or
// holds no agent.
std::optional<protocol::SwarmFile> parse_blueprint_swarm(std::string_view body);

struct BlueprintSaved {
  BlueprintListing listing;
};
struct LibraryLoaded {
  std::vector<BlueprintListing> list;
};
struct OrgLoaded {
  std::vector<BlueprintListing> list;
};
struct MarketplaceLoaded {
  std::vector<BlueprintListing> list;
};
struct BlueprintUpdated {
  BlueprintListing listing;
};
struct BlueprintDeleted {
  std::string id;
};
struct BlueprintFailed {
  std::string error;
};
using BlueprintEvent = std::variant<BlueprintSaved, LibraryLoaded, OrgLoaded, MarketplaceLoaded, BlueprintUpdated,
                                    BlueprintDeleted, BlueprintFailed>;

enum class BlueprintTab : uint8_t { Library = 0, Org = 1, Marketplace = 2 };

// World resource.
struct BlueprintClient : common::Inbox<BlueprintEvent> {
  std::vector<BlueprintListing> library, org_blueprints, marketplace;
  std::string rename_text;
  std::optional<std::string> error;
  std::optional<std::string> status;
  std::optional<std::string> renaming;
  bool loading_library = false, loading_org = false, loading_marketplace = false;
  bool library_fetched = false, org_fetched = false, marketplace_fetched = false;
  bool open = false;
  BlueprintTab tab = BlueprintTab::Library;
  // The world's token holder, handed over when the client is assembled.
  AccessToken access_token;
};

void request_blueprint_library(BlueprintClient& c);
void request_org_blueprints(BlueprintClient& c);
void request_marketplace(BlueprintClient& c);
void fork_blueprint(BlueprintClient& c, const BlueprintListing& listing);
void update_blueprint(BlueprintClient& c, const std::string& id, const BlueprintPatch& patch);
void set_blueprint_visibility(BlueprintClient& c, const std::string& id, const std::string& visibility);
void set_blueprint_tier(BlueprintClient& c, const std::string& id, const std::string& tier);
void delete_blueprint(BlueprintClient& c, const std::string& id);
// The save of a canvas selection: POST /blueprints with `blueprint`.
void save_blueprint(BlueprintClient& c, const NewBlueprint& blueprint);

// Applies every waiting event in arrival order.
void drain_blueprint_events(BlueprintClient& c);
void drain_blueprint_events_system(ecs::World& world);

}  // namespace vumo::gui::account
