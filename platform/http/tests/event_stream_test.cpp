#include "vumo/http/event_stream.hpp"

#include <gtest/gtest.h>

namespace vumo::http {
namespace {

TEST(EventStream, FormatsEventsSoNoFieldCanForgeAnother) {
  struct Case {
    SseEvent event;
    const char* want;
  };
  const Case cases[] = {
      {{"7", "mailbox.message", R"({"a":1})"}, "id: 7\nevent: mailbox.message\ndata: {\"a\":1}\n\n"},
      {{"", "", "plain"}, "data: plain\n\n"},
      {{"", "", ""}, "data: \n\n"},
      {{"", "", "a\nb\r\nc\rd"}, "data: a\ndata: b\ndata: c\ndata: d\n\n"},
      {{"1\n\nevent: x", "ping\r", "{}"}, "id: 1event: x\nevent: ping\ndata: {}\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_sse_event(c.event), c.want);
  EXPECT_EQ(format_sse_comment("keep-alive"), ": keep-alive\n\n");
  EXPECT_EQ(format_sse_comment("a\nb"), ": ab\n\n");
}

TEST(EventStream, EndsWhenTheReceiverGoesOrTheSendersAreGone) {
  auto [tx, rx] = make_event_stream();
  EXPECT_TRUE(tx.send({.data = "1"}));
  EventStreamSender copy = tx;
  tx = EventStreamSender();
  EXPECT_FALSE(rx.finished());  // a copy is still there and data waits
  EXPECT_EQ(rx.take(), "data: 1\n\n");
  EXPECT_FALSE(rx.finished());
  copy = EventStreamSender();
  EXPECT_TRUE(rx.finished());

  auto [tx2, rx2] = make_event_stream();
  { EventStreamReceiver gone = std::move(rx2); }
  EXPECT_FALSE(tx2.send({.data = "x"}));
  EXPECT_TRUE(tx2.closed());
}

TEST(EventStream, AReaderTooFarBehindEndsTheStream) {
  auto [tx, rx] = make_event_stream(32);
  EXPECT_TRUE(tx.send({.data = "0123456789"}));  // 18 bytes
  EXPECT_FALSE(tx.send({.data = "0123456789"}));
  EXPECT_TRUE(rx.closed());
  EXPECT_EQ(rx.take(), "");
  EXPECT_FALSE(tx.send({.data = "x"}));
}

}  // namespace
}  // namespace vumo::http
