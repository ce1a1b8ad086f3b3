#pragma once
// The relay's serving side on its single-threaded io_context: the UDP
// socket, the QUIC connections keyed by connection id, each connection's
// admission with its deadline, and the origin where admitted sessions meet
// (broadcasts by path, subscriptions by path).

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "vumo/media/quic_conn.hpp"
#include "vumo/media/tls_identity.hpp"
#include "vumo/base/log.hpp"
#include "vumo/media/admission.hpp"
#include "vumo/media/moq_wire.hpp"
#include "vumo/media/registry.hpp"

namespace vumo::media {

// "host:port" of a UDP peer, an IPv6 host in brackets.
std::string endpoint_text(const boost::asio::ip::udp::endpoint& ep);

class RelayServer {
 public:
  RelayServer(boost::asio::io_context& io, boost::asio::ip::udp::socket socket, std::shared_ptr<TlsIdentity> identity,
              std::shared_ptr<RoomRegistry> registry, base::Log log, std::chrono::milliseconds admission_deadline);
  ~RelayServer();
  void start();
  // Closes every connection with 0 "server shutdown", gives the closes
  // `grace` to leave, then calls `done`.
  void shutdown(std::chrono::milliseconds grace, std::function<void()> done);
  size_t session_count() const { return sessions_.size(); }

 private:
  enum class State { kAwaitingRequest, kAdmitted, kClosing };
  struct Inbound {  // a group a session publishes
    std::string head;
    bool forwarding = false;
    bool refused = false;
    std::vector<std::pair<uint64_t, int64_t>> targets;  // (session, its stream)
  };
  struct StreamEvent {
    int64_t stream;
    std::string data;
    bool fin;
  };
  struct Session {
    uint64_t id = 0;
    std::unique_ptr<QuicConn> conn;
    std::vector<std::string> cids;
    std::unique_ptr<boost::asio::steady_timer> timer;
    std::unique_ptr<boost::asio::steady_timer> deadline;
    State state = State::kAwaitingRequest;
    std::string peer;
    std::string control;  // unread bytes of the session stream
    int64_t session_stream = -1;
    SessionScope scope;
    std::string principal;
    std::set<std::string> published;
    std::set<std::string> subscribed;
    std::map<int64_t, Inbound> inbound;
    std::vector<StreamEvent> events;
    std::vector<int64_t> closed_streams;
    std::string close_packet;
  };
  using SessionPtr = std::shared_ptr<Session>;

  void receive();
  void on_datagram(const SockAddr& from, std::span<const uint8_t> packet);
  SessionPtr accept(const ngtcp2_pkt_hd& hd, const SockAddr& from);
  void process_events(const SessionPtr& s);
  void on_control(const SessionPtr& s, std::string_view bytes, bool fin);
  void admit(const SessionPtr& s, std::string_view url);
  void command(const SessionPtr& s, const std::string& verb, const std::string& path);
  void on_group_data(const SessionPtr& s, int64_t stream, std::string_view data, bool fin);
  void start_forwarding(const SessionPtr& s, Inbound& in, const GroupHeader& header);
  void end_broadcast(const SessionPtr& publisher, const std::string& path);
  void send_line(const SessionPtr& s, std::string_view line);
  void close_session(const SessionPtr& s, uint64_t code, std::string_view reason);
  void drop(const SessionPtr& s);
  void flush(const SessionPtr& s);
  void flush_dirty();
  void arm_timer(const SessionPtr& s);
  void send_packet(const SockAddr& to, std::span<const uint8_t> packet);
  SessionPtr find(uint64_t id) const;

  boost::asio::io_context& io_;
  boost::asio::ip::udp::socket socket_;
  std::shared_ptr<TlsIdentity> identity_;
  std::shared_ptr<RoomRegistry> registry_;
  base::Log log_;
  std::chrono::milliseconds admission_deadline_;
  SockAddr local_;
  std::vector<uint8_t> rx_buf_;
  boost::asio::ip::udp::endpoint rx_from_;
  std::unordered_map<uint64_t, SessionPtr> sessions_;
  std::unordered_map<std::string, uint64_t> cids_;
  std::map<std::string, uint64_t> broadcasts_;             // path → publishing session
  std::map<std::string, std::set<uint64_t>> subscribers_;  // path → subscribed sessions
  std::set<uint64_t> dirty_;
  uint64_t next_id_ = 1;
  bool stopping_ = false;
  std::unique_ptr<boost::asio::steady_timer> grace_timer_;
};

}  // namespace vumo::media
