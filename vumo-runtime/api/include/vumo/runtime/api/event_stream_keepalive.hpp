#pragma once
// The keep-alive beside an agent's open event stream: a "ping" event every
// 15 seconds, numbered in the agent's event sequence, so a proxy keeps the
// stream open and the agent sees the engine is alive.
//
//   boost::asio::co_spawn(executor, run_event_stream_keepalive(caps, agent_id, stream_tx), boost::asio::detached);
//
// It ends by itself when the registry no longer knows the agent or the
// stream's receiving end is gone (the client disconnected).

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "vumo/base/channel.hpp"
#include "vumo/runtime/principals/cap.hpp"

namespace vumo::runtime::api {

inline constexpr std::chrono::seconds kEventStreamKeepAlive{15};

// The first ping goes out one interval after the stream opened.
boost::asio::awaitable<void> run_event_stream_keepalive(
    principals::CapRegistry caps, std::string agent_id, base::Sender<principals::CapEvent> stream,
    std::chrono::steady_clock::duration interval = kEventStreamKeepAlive);

}  // namespace vumo::runtime::api
