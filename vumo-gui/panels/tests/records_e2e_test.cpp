// The records preview against a real engine: records written over the data
// API, listed and previewed by the preview's workers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "api_engine.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/panels/records_preview.hpp"

namespace vumo::gui::panels {
namespace {

using namespace std::chrono_literals;
using e2e::admin_headers;
using e2e::wait_until;
using Engine = e2e::ApiEngine;

// The preview's browser pointed at the engine, once the collection's listing is in.
void list_records(DatasetBrowser& browser, const Engine& engine, const std::string& collection) {
  browser.engine_base = engine.base;
  browser.engine_auth = connection::OperatorApiTarget{engine.base, std::string(e2e::kE2eApiKey)};
  load_collection_records(browser, collection);
  ASSERT_TRUE(wait_until([&] {
    drain_records_inbox(browser);
    return !browser.loading;
  }));
  ASSERT_FALSE(browser.error.has_value()) << *browser.error;
}

TEST(gui_records_e2e, RecordsArePagedAndPreviewedFromTheEngine) {
  Engine engine;
  ASSERT_NO_FATAL_FAILURE(engine.start());
  for (int i = 0; i < 120; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "books/r%03d", i);
    auto put =
        e2e::http_request("PUT", engine.base + "/api/v1/data/" + key, "record " + std::to_string(i), admin_headers());
    ASSERT_EQ(put.status / 100, 2) << put.body;
  }
  const std::string big(size_t{1} << 20, 'x');  // the largest document the engine keeps
  ASSERT_EQ(e2e::http_request("PUT", engine.base + "/api/v1/data/other/big", big, admin_headers()).status / 100, 2);

  DatasetBrowser browser;
  ASSERT_NO_FATAL_FAILURE(list_records(browser, engine, "books"));
  ASSERT_EQ(browser.records.size(), 120u);
  EXPECT_EQ(records_page_count(browser.records.size()), 3u);
  size_t sizes[3];
  for (size_t p = 0; p < 3; ++p) sizes[p] = records_of_page(browser, p).size();
  EXPECT_EQ(sizes[0], 50u);
  EXPECT_EQ(sizes[1], 50u);
  EXPECT_EQ(sizes[2], 20u);
  EXPECT_EQ(records_of_page(browser, 2).back().key, "books/r119");
  EXPECT_EQ(record_row_text(records_of_page(browser, 2).back()), "books/r119  (10 B)");

  load_record_detail(browser, "books/r042");
  ASSERT_TRUE(wait_until([&] {
    drain_records_inbox(browser);
    return browser.detail.has_value();
  }));
  EXPECT_EQ(browser.detail->key, "books/r042");
  EXPECT_EQ(browser.detail->text, "record 42");

  // A big body is shown only in part.
  load_record_detail(browser, "other/big");
  ASSERT_TRUE(wait_until([&] {
    drain_records_inbox(browser);
    return browser.detail && browser.detail->key == "other/big";
  }));
  EXPECT_EQ(browser.detail->text, std::string(connection::kPreviewTextCap, 'x') + "\n… truncated");

  // The list of another collection arriving late does not replace this one.
  // Both listings are in once their workers have ended, whichever came last.
  load_collection_records(browser, "other");
  load_collection_records(browser, "books");
  ASSERT_TRUE(common::workers().stop_and_join(30s).empty());
  drain_records_inbox(browser);
  EXPECT_FALSE(browser.loading);
  EXPECT_EQ(browser.records.size(), 120u);
  EXPECT_EQ(browser.collection, std::optional<std::string>("books"));
}

// A placed table keeps an object as a row of its own and any other value as
// a document; the preview lists both kinds.
TEST(gui_records_e2e, ThePreviewListsEveryRowOfATable) {
  Engine engine;
  ASSERT_NO_FATAL_FAILURE(engine.start());
  const std::string id =
      engine.post("/api/v1/place", {{"name", "shelf"}, {"node_kind", "table"}, {"gx", 2}, {"gy", 2}}).value("id", "");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(wait_until([&] {
    for (const auto& node : engine.list("nodes"))
      if (node.value("id", "") == id) return true;
    return false;
  })) << engine.list("nodes").dump();
  const std::pair<std::string, std::string> rows[] = {
      {"shelf/arr", "[1,2]"}, {"shelf/num", "7"}, {"shelf/obj", R"({"title":"a"})"}, {"shelf/txt", "words"}};
  for (const auto& [key, value] : rows) {
    auto put = e2e::http_request("PUT", engine.base + "/api/v1/data/" + key, value, admin_headers());
    ASSERT_EQ(put.status, 200) << key << ": " << put.body;
  }

  DatasetBrowser browser;
  ASSERT_NO_FATAL_FAILURE(list_records(browser, engine, "shelf"));
  std::vector<std::string> shown;
  for (const auto& entry : records_of_page(browser, 0)) shown.push_back(record_row_text(entry));
  EXPECT_EQ(shown, (std::vector<std::string>{"shelf/arr  (5 B)", "shelf/num  (1 B)", "shelf/obj  (13 B)",
                                             "shelf/txt  (5 B)"}));
}

}  // namespace
}  // namespace vumo::gui::panels
