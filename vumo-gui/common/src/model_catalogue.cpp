#include "vumo/gui/common/model_catalogue.hpp"

#include <cstdlib>

#include "vumo/base/utf8.hpp"
#include "vumo/core/strict_json.hpp"
#include "vumo/gui/common/workers.hpp"

#ifndef VUMO_MODEL_ROUTER_URL
#define VUMO_MODEL_ROUTER_URL ""
#endif

namespace vumo::gui::common {

void ModelCatalogue::replace(std::vector<ModelEntry> entries) {
  std::lock_guard lock(mu_);
  entries_ = std::move(entries);
}

std::vector<ModelEntry> ModelCatalogue::snapshot() const {
  std::lock_guard lock(mu_);
  return entries_;
}

ModelCatalogue& model_catalogue() {
  static ModelCatalogue* catalogue = new ModelCatalogue();  // a detached fetch may outlive main
  return *catalogue;
}

std::string router_base_url() {
  const char* v = std::getenv("JAXO_ROUTER_URL");
  if (v != nullptr && base::utf8_valid(v) && !base::utf8_trim(v).empty()) return v;
  return VUMO_MODEL_ROUTER_URL;
}

void fetch_model_catalogue(HttpClient& http, ModelCatalogue& catalogue, std::string_view base,
                           std::stop_token stop, std::chrono::milliseconds timeout) {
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

void run_model_catalogue_fetch() {
  spawn_worker("gui-catalog", [base = router_base_url()](std::stop_token stop) {
    auto http = curl_http_client();
    fetch_model_catalogue(*http, model_catalogue(), base, std::move(stop));
  });
}

}  // namespace vumo::gui::common
