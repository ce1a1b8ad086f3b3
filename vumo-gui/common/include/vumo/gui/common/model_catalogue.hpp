#pragma once
// The model list agents may be given, fetched once at start-up from the model
// router on a worker. Readers copy it; the agent inspector offers its own
// built-in list while it is empty.

#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "vumo/gui/common/board_entries.hpp"
#include "vumo/gui/common/http_client.hpp"

namespace vumo::gui::common {

using ModelEntry = ModelOption;

inline constexpr std::chrono::milliseconds kCatalogueTimeout{10000};

class ModelCatalogue {
 public:
  void replace(std::vector<ModelEntry> entries);
  std::vector<ModelEntry> snapshot() const;

 private:
  mutable std::mutex mu_;
  std::vector<ModelEntry> entries_;
};

// The client's catalogue.
ModelCatalogue& model_catalogue();

// JAXO_ROUTER_URL when set and not blank (used untrimmed), else the router
// this build names (VUMO_MODEL_ROUTER_URL at configure time; empty: none).
std::string router_base_url();

// GET "{base without trailing /}/models", no credentials, 10 s in all, at
// most 1 MiB. On a 2xx JSON answer with a "models" array, the readable
// entries replace the catalogue's content when there is at least one; every
// failure leaves it as it was, silently. An empty base fetches nothing.
void fetch_model_catalogue(HttpClient& http, ModelCatalogue& catalogue, std::string_view base,
                           std::stop_token stop = {}, std::chrono::milliseconds timeout = kCatalogueTimeout);

// Starts the fetch on the worker "gui-catalog".
void run_model_catalogue_fetch();

}  // namespace vumo::gui::common
