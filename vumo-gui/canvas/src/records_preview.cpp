#include "vumo/gui/canvas/records_preview.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/connection/status_systems.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::canvas {
namespace {

namespace reply = connection::data_reply;


}  // namespace

DatasetBrowser::DatasetBrowser() {
  auto [sender, receiver] = base::make_channel<DataBrowseReply>();
  tx = std::move(sender);
  rx = std::move(receiver);
}

void load_collection_records(DatasetBrowser& browser, const std::string& collection) {
  browser.collection = collection;
  browser.records.clear();
  browser.page = 0;
  browser.detail.reset();
  browser.error.reset();
  browser.loading = true;
  common::spawn_worker("gui-records", [tx = browser.tx, auth = browser.engine_auth, collection](std::stop_token) {
    connection::run_data_list_worker(tx, auth, collection);
  });
}

void load_record_detail(DatasetBrowser& browser, const std::string& key) {
  browser.loading = true;
  browser.error.reset();
  common::spawn_worker("gui-record", [tx = browser.tx, auth = browser.engine_auth, key](std::stop_token) {
    connection::run_data_read_worker(tx, auth, key);
  });
}

void drain_records_inbox(DatasetBrowser& browser) {
  while (auto message = browser.rx.try_recv()) {
    browser.loading = false;
    if (auto* listing = std::get_if<reply::Listing>(&*message)) {
      if (browser.collection != listing->prefix) continue;  // the operator moved on
      browser.records = std::move(listing->entries);
      browser.error.reset();
    } else if (auto* doc = std::get_if<reply::Document>(&*message)) {
      browser.detail = RecordDetail{std::move(doc->key), connection::preview_text(doc->text)};
      browser.error.reset();
    } else {
      browser.error = std::get<reply::Error>(std::move(*message)).text;
    }
  }
}

size_t records_page_count(size_t records) { return std::max<size_t>(1, (records + kRecordsPerPage - 1) / kRecordsPerPage); }

std::vector<DataEntry> records_on_page(DatasetBrowser& browser) {
  browser.page = std::min(browser.page, records_page_count(browser.records.size()) - 1);
  const size_t first = browser.page * kRecordsPerPage;
  const size_t last = std::min(browser.records.size(), first + kRecordsPerPage);
  if (first >= last) return {};
  return {browser.records.begin() + static_cast<std::ptrdiff_t>(first),
          browser.records.begin() + static_cast<std::ptrdiff_t>(last)};
}

std::string record_row_text(const DataEntry& entry) {
  return fmt::format("{}  ({} B)", entry.key, entry.size.value_or(0));
}

void refresh_dataset_browser_target(ecs::World& world) {
  const auto* api = world.get_resource<connection::OperatorApi>();
  if (api == nullptr) return;
  auto& browser = world.init_resource<DatasetBrowser>();
  if (browser.engine_auth == api->target) return;
  browser.engine_auth = api->target;
  const auto* target = std::get_if<connection::OperatorApiTarget>(&api->target);
  browser.engine_base = target != nullptr ? target->base_url : api->label;
}

void draw_records_preview(const std::string& collection, DatasetBrowser& browser) {
  drain_records_inbox(browser);
  if (browser.collection != collection) load_collection_records(browser, collection);
  ui::label("engine: " + browser.engine_base, theme::kTextMuted);
  if (browser.error) ui::label(*browser.error, theme::kError);
  ui::label("RECORDS", theme::kTextMuted);
  ui::same_line();
  if (ui::button("↻ REFRESH")) load_collection_records(browser, *browser.collection);
  if (browser.loading) {
    ui::same_line();
    ui::label("loading…", theme::kTextMuted);
  }
  const size_t pages = records_page_count(browser.records.size());
  browser.page = std::min(browser.page, pages - 1);
  if (pages > 1) {
    if (ui::button("◀ PREV") && browser.page > 0) --browser.page;
    ui::same_line();
    ui::label(fmt::format("page {}/{}", browser.page + 1, pages), theme::kTextMuted);
    ui::same_line();
    const bool next = ui::button("NEXT ▶");
    if (next && browser.page + 1 < pages) ++browser.page;
  }
  std::optional<std::string> chosen;
  const auto rows = records_on_page(browser);
  if (rows.empty() && !browser.loading) ui::label("(no records)", theme::kTextMuted);
  for (size_t i = 0; i < rows.size(); ++i) {
    ui::IdScope id(std::to_string(browser.page * kRecordsPerPage + i));
    const bool selected = browser.detail && browser.detail->key == rows[i].key;
    ui::label(record_row_text(rows[i]), selected ? theme::kOkBright : theme::kText);
    ui::same_line();
    if (ui::button("view")) chosen = rows[i].key;
  }
  if (chosen) load_record_detail(browser, *chosen);
  if (browser.detail) {
    ui::label("PREVIEW — " + browser.detail->key, theme::kTextMuted);
    ui::ScrollRegion body("record-body", std::max(ui::display_size().y / 2 - 20, 40.0f));
    ui::label(browser.detail->text);
  }
}

}  // namespace vumo::gui::canvas
