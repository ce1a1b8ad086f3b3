#include "vumo/gui/common/model_catalogue.hpp"

#include <cstdlib>

#include "vumo/base/utf8.hpp"
#include "vumo/core/strict_json.hpp"
#include "vumo/gui/common/workers.hpp"

#ifndef VUMO_MODEL_ROUTER_URL
#define VUMO_MODEL_ROUTER_URL ""
#endif

namespace vumo::gui::common {

void ModelCatalogue::replace(std::vector<ModelEntry> entries) { entries_ = std::move(entries); }

std::vector<ModelEntry> ModelCatalogue::snapshot() const { return entries_; }

std::string router_base_url() {
  const char* v = std::getenv("JAXO_ROUTER_URL");
  if (v != nullptr && base::utf8_valid(v) && !base::utf8_trim(v).empty()) return v;
  return VUMO_MODEL_ROUTER_URL;
}

void fetch_model_catalogue(HttpClient& http, ModelCatalogue& catalogue, std::string_view base, std::stop_token stop,
                           std::chrono::milliseconds timeout) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return;
  HttpRequest req;
  req.url = std::string(base) + "/models";
  auto answer = http.request(req, HttpLimits{timeout, kHttpDefaultAnswerCap, std::move(stop)});
  if (!answer || answer->status < 200 || answer->status > 299) return;
  auto doc = core::parse_json_bounded(answer->body);
  if (!doc || !doc->is_object()) return;
  auto models = doc->find("models");
  if (models == doc->end() || !models->is_array()) return;
  std::vector<ModelEntry> entries;
  for (const auto& element : *models) {
    if (auto entry = model_option_from_json(element)) entries.push_back(std::move(*entry));
  }
  if (!entries.empty()) catalogue.replace(std::move(entries));
}

void run_model_catalogue_fetch(const ModelCatalogue& catalogue) {
  spawn_worker("gui-catalog", [base = router_base_url(), tx = catalogue.tx](std::stop_token stop) {
    auto http = curl_http_client();
    ModelCatalogue found;
    fetch_model_catalogue(*http, found, base, std::move(stop));
    if (auto entries = found.snapshot(); !entries.empty()) tx.send(std::move(entries));
  });
}

void receive_model_catalogue(ecs::World& world) {
  auto* catalogue = world.get_resource<ModelCatalogue>();
  if (catalogue == nullptr) return;
  while (auto entries = catalogue->rx->try_recv()) catalogue->replace(std::move(*entries));
}

void add_model_catalogue(ecs::App& app) {
  app.init_resource<ModelCatalogue>();
  app.add_system(ecs::Startup, "start_model_catalogue_fetch",
                 [](ecs::World& world) { run_model_catalogue_fetch(world.init_resource<ModelCatalogue>()); });
  app.add_system(ecs::Update, "receive_model_catalogue", receive_model_catalogue);
}

}  // namespace vumo::gui::common
