#include "vumo/gui/account/blueprints.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>

#include <fmt/format.h>

#include "json_fields.hpp"
#include "vumo/core/swarm_codec.hpp"
#include "vumo/gui/account/control_request.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/common/workers.hpp"

namespace vumo::gui::account {
namespace {

void print_out(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

void print_err(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

using json_fields::parse_answer;
using json_fields::text_or;

// Makes the event of a successful answer from its text.
using OnSuccess = std::function<base::Result<BlueprintEvent>(const std::string& body)>;

// One worker: one request, exactly one event.
void start_request(BlueprintClient& c, const std::string& token, std::string op, std::string method, std::string path,
                   std::optional<std::string> body, OnSuccess on_success) {
  auto base = auth_base_url();
  if (!base) {
    (void)c.tx.send(BlueprintFailed{fmt::format("{} {}", op, base.error())});
    return;
  }
  common::spawn_worker("gui-blueprint",
                       [tx = c.tx, token, op = std::move(op), method = std::move(method), url = *base + path,
                        body = std::move(body), on_success = std::move(on_success)](std::stop_token) {
                         auto answer = control_request(method, url, token, body);
                         if (!answer) {
                           (void)tx.send(BlueprintFailed{fmt::format("{} {}", op, answer.error())});
                           return;
                         }
                         if (answer->status == 401) {
                           (void)tx.send(BlueprintFailed{"unauthorized \u2014 sign in again"});
                           return;
                         }
                         if (answer->status < 200 || answer->status > 299) {
                           (void)tx.send(BlueprintFailed{fmt::format("{} failed ({})", op, answer->status)});
                           return;
                         }
                         auto event = on_success(answer->body);
                         if (event)
                           (void)tx.send(std::move(*event));
                         else
                           (void)tx.send(BlueprintFailed{event.error()});
                       });
}

template <class Loaded>
OnSuccess list_of() {
  return [](const std::string& body) -> base::Result<BlueprintEvent> {
    auto list = parse_blueprint_list(body);
    if (!list) return base::Err("{}", list.error());
    return BlueprintEvent{Loaded{std::move(*list)}};
  };
}

template <class Done>
OnSuccess listing_of() {
  return [](const std::string& body) -> base::Result<BlueprintEvent> {
    auto listing = parse_blueprint_response(body);
    if (!listing) return base::Err("{}", listing.error());
    return BlueprintEvent{Done{std::move(*listing)}};
  };
}

// One list load: nothing while it runs; the sign-in refusal without a token.
void request_list(BlueprintClient& c, bool& loading, const char* signed_out, const char* op, const char* path,
                  OnSuccess on_success) {
  if (loading) return;
  auto token = c.access_token.get();
  if (!token) {
    c.error = signed_out;
    return;
  }
  loading = true;
  c.error.reset();
  start_request(c, *token, op, "GET", path, std::nullopt, std::move(on_success));
}

std::string blueprint_path(const std::string& id) { return "/blueprints/" + path_segment(id); }

}  // namespace

nlohmann::json new_blueprint_json(const NewBlueprint& b) {
  return {{"name", b.name},
          {"description", b.description},
          {"swarm_id", b.swarm_id ? nlohmann::json(*b.swarm_id) : nlohmann::json(nullptr)},
          {"visibility", b.visibility},
          {"recommended_tier", b.recommended_tier},
          {"body", b.body}};
}

nlohmann::json blueprint_patch_json(const BlueprintPatch& p) {
  nlohmann::json out = nlohmann::json::object();
  const std::pair<const char*, const std::optional<std::string>*> fields[] = {
      {"name", &p.name},
      {"description", &p.description},
      {"visibility", &p.visibility},
      {"body", &p.body},
      {"recommended_tier", &p.recommended_tier}};
  for (const auto& [key, value] : fields) {
    if (*value) out[key] = **value;
  }
  return out;
}

base::Result<BlueprintListing> blueprint_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return base::Err("blueprint missing `id`");
  BlueprintListing b;
  b.id = text_or(value, "id", "");
  if (b.id.empty()) return base::Err("blueprint missing `id`");
  b.name = text_or(value, "name", "(unnamed)");
  b.description = text_or(value, "description", "");
  b.visibility = text_or(value, "visibility", "private");
  b.owner_principal_id = text_or(value, "owner_principal_id", "");
  b.body = text_or(value, "body", "");
  b.recommended_tier = text_or(value, "recommended_tier", "2gb");
  return b;
}

base::Result<std::vector<BlueprintListing>> parse_blueprint_list(std::string_view text) {
  auto doc = parse_answer(text, "blueprint list");
  if (!doc) return base::Err("{}", doc.error());
  if (!doc->is_array()) return base::Err("blueprint list response was not a JSON array");
  std::vector<BlueprintListing> out;
  for (const auto& item : *doc) {
    if (auto b = blueprint_from_json(item)) out.push_back(std::move(*b));
  }
  return out;
}

base::Result<BlueprintListing> parse_blueprint_response(std::string_view text) {
  auto doc = parse_answer(text, "blueprint");
  if (!doc) return base::Err("{}", doc.error());
  return blueprint_from_json(*doc);
}

std::optional<protocol::SwarmFile> parse_blueprint_swarm(std::string_view body) {
  auto file = core::parse_swarm_file_any(body);
  if (!file || file->agents.empty()) return std::nullopt;
  return std::move(*file);
}

void request_blueprint_library(BlueprintClient& c) {
  request_list(c, c.loading_library, "sign in to see your library", "load library", "/blueprints",
               list_of<LibraryLoaded>());
}

void request_org_blueprints(BlueprintClient& c) {
  request_list(c, c.loading_org, "sign in to see your org's blueprints", "load org blueprints", "/org/blueprints",
               list_of<OrgLoaded>());
}

void request_marketplace(BlueprintClient& c) {
  request_list(c, c.loading_marketplace, "sign in to browse the marketplace", "load marketplace", "/marketplace",
               list_of<MarketplaceLoaded>());
}

void fork_blueprint(BlueprintClient& c, const BlueprintListing& listing) {
  auto token = c.access_token.get();
  if (!token) {
    (void)c.tx.send(BlueprintFailed{"sign in to fork blueprints"});
    return;
  }
  c.status = fmt::format("forking \u201c{}\u201d\u2026", listing.name);
  c.error.reset();
  const NewBlueprint copy{listing.name, listing.description,      std::nullopt,
                          "private",    listing.recommended_tier, listing.body};
  start_request(c, *token, "fork", "POST", "/blueprints", new_blueprint_json(copy).dump(),
                listing_of<BlueprintSaved>());
}

void save_blueprint(BlueprintClient& c, const NewBlueprint& blueprint) {
  auto token = c.access_token.get();
  if (!token) {
    c.error = "sign in to save blueprints";
    return;
  }
  start_request(c, *token, "save", "POST", "/blueprints", new_blueprint_json(blueprint).dump(),
                listing_of<BlueprintSaved>());
}

void update_blueprint(BlueprintClient& c, const std::string& id, const BlueprintPatch& patch) {
  auto token = c.access_token.get();
  if (!token) {
    c.error = "sign in to edit blueprints";
    return;
  }
  c.error.reset();
  start_request(c, *token, "update", "PUT", blueprint_path(id), blueprint_patch_json(patch).dump(),
                listing_of<BlueprintUpdated>());
}

void set_blueprint_visibility(BlueprintClient& c, const std::string& id, const std::string& visibility) {
  BlueprintPatch patch;
  patch.visibility = visibility;
  update_blueprint(c, id, patch);
}

void set_blueprint_tier(BlueprintClient& c, const std::string& id, const std::string& tier) {
  BlueprintPatch patch;
  patch.recommended_tier = tier;
  update_blueprint(c, id, patch);
}

void delete_blueprint(BlueprintClient& c, const std::string& id) {
  auto token = c.access_token.get();
  if (!token) {
    c.error = "sign in to delete blueprints";
    return;
  }
  c.error.reset();
  start_request(
      c, *token, "delete", "DELETE", blueprint_path(id), std::nullopt,
      [id](const std::string&) -> base::Result<BlueprintEvent> { return BlueprintEvent{BlueprintDeleted{id}}; });
}

void drain_blueprint_events(BlueprintClient& c) {
  auto loaded = [&c](bool& loading, bool& fetched, std::vector<BlueprintListing>& into, const char* what,
                     std::vector<BlueprintListing> list) {
    loading = false;
    fetched = true;
    c.error.reset();
    print_out(fmt::format("[blueprint] {}: {} item(s)\n", what, list.size()));
    into = std::move(list);
  };
  auto same_id = [](const std::string& id) { return [&id](const BlueprintListing& b) { return b.id == id; }; };
  for (auto& event : c.rx->drain()) {
    if (auto* saved = std::get_if<BlueprintSaved>(&event)) {
      print_out(fmt::format("[blueprint] saved \u201c{}\u201d to your library\n", saved->listing.name));
      c.status = fmt::format("saved \u201c{}\u201d", saved->listing.name);
      c.error.reset();
      if (std::none_of(c.library.begin(), c.library.end(), same_id(saved->listing.id))) {
        c.library.insert(c.library.begin(), std::move(saved->listing));
      }
    } else if (auto* lib = std::get_if<LibraryLoaded>(&event)) {
      loaded(c.loading_library, c.library_fetched, c.library, "library", std::move(lib->list));
    } else if (auto* org = std::get_if<OrgLoaded>(&event)) {
      loaded(c.loading_org, c.org_fetched, c.org_blueprints, "org", std::move(org->list));
    } else if (auto* market = std::get_if<MarketplaceLoaded>(&event)) {
      loaded(c.loading_marketplace, c.marketplace_fetched, c.marketplace, "marketplace", std::move(market->list));
    } else if (auto* updated = std::get_if<BlueprintUpdated>(&event)) {
      c.status = fmt::format("updated \u201c{}\u201d", updated->listing.name);
      c.error.reset();
      print_out(fmt::format("[blueprint] updated \u201c{}\u201d (visibility: {})\n", updated->listing.name,
                            updated->listing.visibility));
      auto it = std::find_if(c.library.begin(), c.library.end(), same_id(updated->listing.id));
      if (it != c.library.end()) *it = std::move(updated->listing);
    } else if (auto* deleted = std::get_if<BlueprintDeleted>(&event)) {
      c.status = "deleted a blueprint";
      c.error.reset();
      print_out(fmt::format("[blueprint] deleted {}\n", deleted->id));
      std::erase_if(c.library, same_id(deleted->id));
    } else if (auto* failed = std::get_if<BlueprintFailed>(&event)) {
      c.loading_library = c.loading_org = c.loading_marketplace = false;
      print_err(fmt::format("[blueprint] {}\n", failed->error));
      c.error = failed->error;
    }
  }
}

void drain_blueprint_events_system(ecs::World& world) {
  if (auto* c = world.get_resource<BlueprintClient>()) drain_blueprint_events(*c);
}

}  // namespace vumo::gui::account
