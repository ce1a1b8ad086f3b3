// The records preview's inbox and pages, and its section drawn in a
// headless frame.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "vumo/gui/panels/records_preview.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/headless_frame.hpp"

namespace vumo::gui::panels {
namespace {

namespace reply = connection::data_reply;

std::vector<DataEntry> records(const std::string& collection, size_t n) {
  std::vector<DataEntry> out;
  for (size_t i = 0; i < n; ++i) out.push_back({collection + "/r" + std::to_string(i), i});
  return out;
}

TEST(GuiEngineDataRecords, RepliesApplyInOrderAndStaleListsAreDropped) {
  DatasetBrowser browser;
  browser.collection = "books";
  browser.loading = true;
  browser.tx.send(reply::Listing{"films", records("films", 3)});  // the operator moved on
  browser.tx.send(reply::Error{"engine returned 503"});
  browser.tx.send(reply::Listing{"books", records("books", 51)});
  browser.tx.send(reply::Document{"books/r1", "body"});
  drain_records_inbox(browser);
  EXPECT_FALSE(browser.loading);
  EXPECT_FALSE(browser.error.has_value());  // a later success clears the line
  ASSERT_EQ(browser.records.size(), 51u);
  EXPECT_EQ(browser.detail->key, "books/r1");

  struct Case {
    size_t records, page, pages, shown, first_page_after_clamp;
  } cases[] = {{0, 0, 1, 0, 0}, {50, 0, 1, 50, 0}, {51, 1, 2, 1, 1}, {20, 3, 1, 20, 0}, {120, 2, 3, 20, 2}};
  for (const auto& c : cases) {
    browser.records = records("books", c.records);
    browser.page = c.page;
    EXPECT_EQ(records_page_count(c.records), c.pages);
    EXPECT_EQ(records_of_page(browser, shown_records_page(browser)).size(), c.shown) << c.records;
    EXPECT_EQ(shown_records_page(browser), c.first_page_after_clamp) << c.records;
  }
  // A key with a slash is shown whole.
  EXPECT_EQ(record_row_text({"books/a/b", 12}), "books/a/b  (12 B)");
}

TEST(GuiEngineDataRecords, TheSectionAsksForTheNodesCollectionAndShowsItsError) {
  DatasetBrowser browser;
  browser.engine_base = "http://127.0.0.1:9";
  browser.engine_auth = std::string("no swarm connected");
  ui::HeadlessFrame frame(800, 600);
  auto draw = [&](const char* collection) {
    return frame.run(ui::InputFrame{}, [&] {
      ui::Area area("inspector", {0, 0}, {400, 600}, ui::AreaStyle{});
      return draw_records_preview(collection, browser);
    });
  };
  // The draw only asks; nothing starts until the intent is applied.
  auto asked = draw("books");
  ASSERT_EQ(asked, std::optional<RecordsIntent>(LoadRecords{"books"}));
  EXPECT_FALSE(browser.collection.has_value());
  EXPECT_FALSE(browser.loading);
  apply_records_intent(browser, *asked);
  EXPECT_EQ(browser.collection, std::optional<std::string>("books"));
  EXPECT_TRUE(browser.loading);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (browser.loading && std::chrono::steady_clock::now() < end) {
    drain_records_inbox(browser);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(browser.error, std::optional<std::string>("no swarm connected"));
  EXPECT_TRUE(browser.records.empty());
  EXPECT_EQ(draw("books"), std::nullopt);  // the shown collection asks for nothing more
  // Another node's collection starts over.
  browser.detail = RecordDetail{"books/x", "t"};
  asked = draw("films");
  ASSERT_EQ(asked, std::optional<RecordsIntent>(LoadRecords{"films"}));
  apply_records_intent(browser, *asked);
  EXPECT_EQ(browser.collection, std::optional<std::string>("films"));
  EXPECT_FALSE(browser.detail.has_value());
  EXPECT_FALSE(browser.error.has_value());
}

TEST(GuiEngineDataRecords, APageAskedForIsClampedToThePagesTheRecordsFill) {
  struct Case {
    size_t records, asked, shown;
  } cases[] = {{120, 2, 2}, {120, 7, 2}, {51, 1, 1}, {0, 3, 0}};
  for (const auto& c : cases) {
    DatasetBrowser browser;
    browser.records = records("books", c.records);
    apply_records_intent(browser, ShowRecordsPage{c.asked});
    EXPECT_EQ(browser.page, c.shown) << c.records << " records, page " << c.asked;
    EXPECT_FALSE(browser.loading);  // a page turn fetches nothing
  }
}

}  // namespace
}  // namespace vumo::gui::panels
