#pragma once
// The records of a table node, as its inspector shows them: the keys under
// the node's collection with their sizes, 50 to a page, and the body of one
// chosen record. Fetches run on workers; their replies come back through
// the browser's inbox, which the drawing empties each frame.
//
//   draw_records_preview(node_collection, browser);   // each frame, in the inspector

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "vumo/base/channel.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/connection/engine_data.hpp"

namespace vumo::gui::canvas {

using connection::DataBrowseReply;
using connection::DataEntry;

inline constexpr size_t kRecordsPerPage = 50;

struct RecordDetail {
  std::string key, text;
};

// World resource.
struct DatasetBrowser {
  DatasetBrowser();

  std::string engine_base;
  connection::EngineAuth engine_auth = std::string("no engine");
  std::optional<std::string> collection;
  std::vector<DataEntry> records;
  size_t page = 0;
  std::optional<RecordDetail> detail;
  std::optional<std::string> error;
  bool loading = false;

  base::Sender<DataBrowseReply> tx;
  base::Receiver<DataBrowseReply> rx;
};

// Resets the view to `collection` and starts its listing.
void load_collection_records(DatasetBrowser& browser, const std::string& collection);
// Starts the read of one record's body.
void load_record_detail(DatasetBrowser& browser, const std::string& key);
// Applies the replies that have arrived, in order.
void drain_records_inbox(DatasetBrowser& browser);

size_t records_page_count(size_t records);
// The records of the current page (the page clamped first).
std::vector<DataEntry> records_on_page(DatasetBrowser& browser);
// A row's text: "<key>  (<size> B)".
std::string record_row_text(const DataEntry& entry);

// Update: the browser follows OperatorApi (written only when it changes).
void refresh_dataset_browser_target(ecs::World& world);

// The inspector's section, drawn in the current area.
void draw_records_preview(const std::string& collection, DatasetBrowser& browser);

}  // namespace vumo::gui::canvas
