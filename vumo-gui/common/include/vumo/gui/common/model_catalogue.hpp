#pragma once
// The model list agents may be given, fetched once at start-up from the model
// router on a worker that hands its answer to the world's catalogue. Readers
// copy it; the agent inspector offers its own built-in list while it is
// empty.
//
//   add_model_catalogue(app);  // the fetch starts with the app, the answer lands in ModelCatalogue

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "vumo/ecs/app.hpp"
#include "vumo/gui/common/board_entries.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/common/inbox.hpp"

namespace vumo::gui::common {

using ModelEntry = ModelOption;

inline constexpr std::chrono::milliseconds kCatalogueTimeout{10000};

// World resource (the client's catalogue), and what a fetch fills. The
// start-up fetch's worker sends its entries to the inbox; the frame takes
// them in (receive_model_catalogue).
class ModelCatalogue : public Inbox<std::vector<ModelEntry>> {
 public:
  void replace(std::vector<ModelEntry> entries);
  std::vector<ModelEntry> snapshot() const;

 private:
  std::vector<ModelEntry> entries_;
};

// JAXO_ROUTER_URL when set and not blank (used untrimmed), else the router
// this build names (VUMO_MODEL_ROUTER_URL at configure time; empty: none).
std::string router_base_url();

// GET "{base without trailing /}/models", no credentials, 10 s in all, at
// most 1 MiB. On a 2xx JSON answer with a "models" array, the readable
// entries replace the catalogue's content when there is at least one; every
// failure leaves it as it was, silently. An empty base fetches nothing.
void fetch_model_catalogue(HttpClient& http, ModelCatalogue& catalogue, std::string_view base,
                           std::stop_token stop = {}, std::chrono::milliseconds timeout = kCatalogueTimeout);

// Starts the fetch on the worker "gui-catalog"; a catalogue it found goes
// to `catalogue`'s inbox.
void run_model_catalogue_fetch(const ModelCatalogue& catalogue);
// Entries the fetch sent replace the catalogue's.
void receive_model_catalogue(ecs::World& world);
// The world's ModelCatalogue, the fetch started when the app starts, and its
// answer taken in each frame.
void add_model_catalogue(ecs::App& app);

}  // namespace vumo::gui::common
