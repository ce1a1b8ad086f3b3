#pragma once
// A client of the media relay on a caller's io_context: dials the relay URL
// over QUIC ("vumo-moq/1"), checks the certificate against a pinned SHA-256,
// sends the request on its session stream and then speaks the wire of
// moq_wire.hpp. The probe, the benchmark and the tests use it.
//
//   RelayClient client(io, {.url = "https://127.0.0.1:4443/?token=...&comms=bd7e919f20d509e5", .pin = sha},
//                      events);
//   if (auto started = client.start(); !started) fail(started.error());
//   io.run();   // events.admitted, events.line("announce", path), events.frame(...), events.closed(...)
//
// Promises: callbacks run on the io_context's thread; nothing is sent before
// the certificate passed the pin; `closed` is called once, when the
// connection ended for any reason.

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/media/moq_wire.hpp"

namespace vumo::media {

struct RelayClose {
  uint64_t code = 0;
  bool application = false;  // false: a transport error or a local failure
  std::string reason;
};

struct RelayClientEvents {
  std::function<void(const std::string& cert_sha256)> cert;
  std::function<void(const std::string& publish_prefix, const std::string& room_prefix)> admitted;
  // "announce", "unannounce", "published", "refused", "subscribed" and their path.
  std::function<void(const std::string& verb, const std::string& path)> line;
  std::function<void(const GroupHeader& group, const Frame& frame)> frame;
  std::function<void(const RelayClose& close)> closed;
};

struct RelayClientOptions {
  std::string url;                 // https://host:port/...?query
  std::optional<std::string> pin;  // lowercase hex SHA-256 of the certificate's DER
  bool send_request = true;        // false: connect and stay silent
};

class RelayClient {
 public:
  RelayClient(boost::asio::io_context& io, RelayClientOptions options, RelayClientEvents events);
  ~RelayClient();
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  base::Result<void> start();
  void send_line(std::string_view line);
  // One group on a stream of its own.
  void send_group(const GroupHeader& header, const std::vector<Frame>& frames);
  // A group sent frame by frame as the frames come (live audio): its stream
  // id, or an error while the relay grants no stream or the connection is
  // gone. Frames go out as they are appended; end_group finishes the stream.
  base::Result<int64_t> open_group(const GroupHeader& header);
  base::Result<void> append_frame(int64_t group, const Frame& frame);
  void end_group(int64_t group);
  // Closes with application code 0.
  void close(std::string_view reason = "bye");
  bool pin_mismatch() const;
  // Everything sent so far was acknowledged by the relay.
  bool drained() const;
  bool closed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vumo::media
