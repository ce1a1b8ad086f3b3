#include "vumo/gui/panels/records_preview.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/connection/status_systems.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::panels {
namespace {

namespace reply = connection::data_reply;

// The page buttons and the rows of the shown page; a click asks for a page
// or a record.
std::optional<RecordsIntent> draw_record_rows(const DatasetBrowser& browser) {
  std::optional<RecordsIntent> asked;
  const size_t pages = records_page_count(browser.records.size());
  const size_t page = shown_records_page(browser);
  if (pages > 1) {
    if (ui::button("◀ PREV") && page > 0) asked = ShowRecordsPage{page - 1};
    ui::same_line();
    ui::label(fmt::format("page {}/{}", page + 1, pages), theme::kTextMuted);
    ui::same_line();
    const bool next = ui::button("NEXT ▶");
    if (next && page + 1 < pages) asked = ShowRecordsPage{page + 1};
  }
  const auto rows = records_of_page(browser, page);
  if (rows.empty() && !browser.loading) ui::label("(no records)", theme::kTextMuted);
  for (size_t i = 0; i < rows.size(); ++i) {
    ui::IdScope id(std::to_string(page * kRecordsPerPage + i));
    const bool selected = browser.detail && browser.detail->key == rows[i].key;
    ui::label(record_row_text(rows[i]), selected ? theme::kOkBright : theme::kText);
    ui::same_line();
    if (ui::button("view")) asked = ViewRecord{rows[i].key};
  }
  return asked;
}

}  // namespace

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

void drain_records_inbox_system(ecs::World& world) {
  if (auto* browser = world.get_resource<DatasetBrowser>()) drain_records_inbox(*browser);
}

void apply_records_intent(DatasetBrowser& browser, const RecordsIntent& intent) {
  if (const auto* load = std::get_if<LoadRecords>(&intent)) {
    load_collection_records(browser, load->collection);
  } else if (const auto* view = std::get_if<ViewRecord>(&intent)) {
    load_record_detail(browser, view->key);
  } else {
    browser.page = std::get<ShowRecordsPage>(intent).page;
    browser.page = shown_records_page(browser);
  }
}

void drain_records_inbox(DatasetBrowser& browser) {
  while (auto message = browser.rx->try_recv()) {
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

size_t records_page_count(size_t records) {
  return std::max<size_t>(1, (records + kRecordsPerPage - 1) / kRecordsPerPage);
}

size_t shown_records_page(const DatasetBrowser& browser) {
  return std::min(browser.page, records_page_count(browser.records.size()) - 1);
}

std::span<const DataEntry> records_of_page(const DatasetBrowser& browser, size_t page) {
  const size_t first = page * kRecordsPerPage;
  const size_t last = std::min(browser.records.size(), first + kRecordsPerPage);
  if (first >= last) return {};
  return std::span<const DataEntry>(browser.records).subspan(first, last - first);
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

std::optional<RecordsIntent> draw_records_preview(const std::string& collection, const DatasetBrowser& browser) {
  ui::label("engine: " + browser.engine_base, theme::kTextMuted);
  // Another node's records are not shown under this one's name, not even
  // for the frame its listing is asked for.
  const bool current = browser.collection == collection;
  if (current && browser.error) ui::label(*browser.error, theme::kError);
  ui::label("RECORDS", theme::kTextMuted);
  ui::same_line();
  std::optional<RecordsIntent> asked;
  if (ui::button("↻ REFRESH") || !current) asked = LoadRecords{collection};
  if (browser.loading || !current) {
    ui::same_line();
    ui::label("loading…", theme::kTextMuted);
  }
  if (!current) return asked;
  if (auto clicked = draw_record_rows(browser)) asked = std::move(clicked);
  if (browser.detail) {
    ui::label("PREVIEW — " + browser.detail->key, theme::kTextMuted);
    ui::ScrollRegion body("record-body", std::max(ui::display_size().y / 2 - 20, 40.0f));
    ui::label(browser.detail->text);
  }
  return asked;
}

}  // namespace vumo::gui::panels
