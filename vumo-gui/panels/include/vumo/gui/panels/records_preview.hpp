#pragma once
// The records of a table node, as its node panel shows them: the keys under
// the node's collection with their sizes, 50 to a page, and the body of one
// chosen record. The section only reads the browser and hands back what the
// operator asked for; applying that starts the fetches on workers, and their
// replies come back through the browser's inbox, which a system empties
// each frame.
//
//   auto asked = draw_records_preview(node_collection, browser);  // in the node panel
//   if (asked) apply_records_intent(browser, *asked);            // after the panel's frame

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vumo/ecs/world.hpp"
#include "vumo/gui/common/inbox.hpp"
#include "vumo/gui/connection/engine_data.hpp"

namespace vumo::gui::panels {

using connection::DataBrowseReply;
using connection::DataEntry;

inline constexpr size_t kRecordsPerPage = 50;

struct RecordDetail {
  std::string key, text;
};

// World resource.
struct DatasetBrowser : common::Inbox<DataBrowseReply> {
  std::string engine_base;
  connection::EngineAuth engine_auth = std::string("no engine");
  std::optional<std::string> collection;
  std::vector<DataEntry> records;
  size_t page = 0;
  std::optional<RecordDetail> detail;
  std::optional<std::string> error;
  bool loading = false;
};

// Resets the view to `collection` and starts its listing.
void load_collection_records(DatasetBrowser& browser, const std::string& collection);
// Starts the read of one record's body.
void load_record_detail(DatasetBrowser& browser, const std::string& key);
// Applies the replies that have arrived, in order.
void drain_records_inbox(DatasetBrowser& browser);
// Update: the world's browser takes its replies.
void drain_records_inbox_system(ecs::World& world);

// What the operator asked of the section this frame.
struct LoadRecords {  // the collection's listing, from its first page
  std::string collection;
  bool operator==(const LoadRecords&) const = default;
};
struct ViewRecord {  // one record's body
  std::string key;
  bool operator==(const ViewRecord&) const = default;
};
struct ShowRecordsPage {
  size_t page = 0;
  bool operator==(const ShowRecordsPage&) const = default;
};
using RecordsIntent = std::variant<LoadRecords, ViewRecord, ShowRecordsPage>;

void apply_records_intent(DatasetBrowser& browser, const RecordsIntent& intent);

size_t records_page_count(size_t records);
// The current page, clamped to the pages the records fill.
size_t shown_records_page(const DatasetBrowser& browser);
// The records of page `page` (none past the last).
std::span<const DataEntry> records_of_page(const DatasetBrowser& browser, size_t page);
// A row's text: "<key>  (<size> B)".
std::string record_row_text(const DataEntry& entry);

// Update: the browser follows OperatorApi (written only when it changes).
void refresh_dataset_browser_target(ecs::World& world);

// The node panel's section, drawn in the current area. A browser showing
// another collection asks for `collection`'s listing.
std::optional<RecordsIntent> draw_records_preview(const std::string& collection, const DatasetBrowser& browser);

}  // namespace vumo::gui::panels
