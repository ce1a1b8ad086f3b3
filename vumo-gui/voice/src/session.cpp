#include "vumo/gui/voice/session.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <future>
#include <map>

#include "vumo/base/thread.hpp"
#include "vumo/gui/voice/publish.hpp"
#include "vumo/gui/voice/status_texts.hpp"
#include "vumo/media/relay_client.hpp"
#include "vumo/base/log.hpp"

namespace vumo::gui::voice {

namespace asio = boost::asio;

namespace {

// How often the session looks at its flags and takes the captured frames.
constexpr std::chrono::milliseconds kTick{10};

// The operator's track on the relay: one stream per group.
class RelayTrack final : public TrackWriter {
 public:
  RelayTrack(media::RelayClient& client, std::string path) : client_(client), path_(std::move(path)) {}
  base::Result<void> start_group(uint64_t sequence) override {
    end_group();
    auto id = client_.open_group(media::GroupHeader{path_, std::string(kAudioTrack), sequence});
    if (!id) return base::Err("{}", id.error());
    group_ = *id;
    return {};
  }
  base::Result<void> write_frame(uint64_t timestamp_ms, std::string payload) override {
    if (!group_) return base::Err("no group");
    return client_.append_frame(*group_, media::Frame{timestamp_ms, std::move(payload)});
  }
  void end_group() override {
    if (group_) client_.end_group(*group_);
    group_.reset();
  }

 private:
  media::RelayClient& client_;
  std::string path_;
  std::optional<int64_t> group_;
};

struct Participant {
  std::string path;
  VoiceDecoder decoder;
};

class Session {
 public:
  Session(asio::io_context& io, VoiceSessionArgs args)
      : io_(io),
        args_(std::move(args)),
        tick_(io),
        dial_timer_(io),
        own_path_(room_audio_path(kBoardRoom, args_.token.principal_id)) {}

  std::future<SessionEnd> done() { return promise_.get_future(); }

  void start() {
    auto address = relay_connect_address(args_.token.relay_url, args_.token.token, args_.token.comms_id);
    if (!address) {
      args_.status.set_text(fmt::format("relay url unreadable: {}", address.error()));
      return finish(SessionEnd::NotUp);
    }
    media::RelayClientEvents ev;
    ev.admitted = [this](const std::string&, const std::string&) { on_admitted(); };
    ev.line = [this](const std::string& verb, const std::string& path) { on_line(verb, path); };
    ev.frame = [this](const media::GroupHeader& h, const media::Frame& f) { on_frame(h, f); };
    ev.closed = [this](const media::RelayClose& c) { on_closed(c); };
    // The pin is always checked: an engine that names no certificate gets none accepted.
    relay_ = std::make_unique<media::RelayClient>(
        io_, media::RelayClientOptions{.url = *address, .pin = args_.token.relay_cert_sha256}, std::move(ev));
    if (auto started = relay_->start(); !started) {
      // The address carries the room token: the operator sees the relay's URL instead.
      std::string why = started.error();
      if (const size_t at = why.find(*address); at != std::string::npos) {
        why.replace(at, address->size(), args_.token.relay_url);
      }
      args_.status.set_text(fmt::format("comms.unreachable \u2014 {}", why));
      return finish(SessionEnd::NotUp);
    }
    arm_tick();
    dial_timer_.expires_after(args_.dial_timeout);
    dial_timer_.async_wait([this](boost::system::error_code ec) {
      if (ec || up_ || ended_) return;
      args_.status.set_text(fmt::format("comms.unreachable \u2014 the relay did not answer within {} s",
                                        args_.dial_timeout.count() / 1000));
      relay_->close("dial timed out");
      finish(SessionEnd::NotUp);
    });
  }

 private:
  void on_admitted() {
    if (ended_ || up_) return;
    up_ = true;
    dial_timer_.cancel();
    args_.status.session_up();
    base::write_stderr_line(fmt::format("[comms] session up: relay={} me={} (schema 0x{:x})", args_.token.relay_url,
                                        args_.token.principal_id, args_.token.comms_id));
    relay_->send_line("publish " + own_path_);
  }

  void on_line(const std::string& verb, const std::string& path) {
    if (ended_) return;
    if (path == own_path_) {
      if (verb == "published") start_publishing();
      if (verb == "refused")
        base::write_stderr_line(fmt::format("[comms] track create failed: the relay refused {}", path));
      return;
    }
    const auto room_path = parse_room_path(path);
    if (!room_path || room_path->principal == args_.token.principal_id) return;
    const std::string& who = room_path->principal;
    if (verb == "announce") {
      listen_to(who, path);
    } else if (verb == "unannounce") {
      // The participant's track ended: its queue plays out what it holds.
      if (auto it = participants_.find(who); it != participants_.end() && it->second.path == path) {
        participants_.erase(it);
      }
    } else if (verb == "refused") {
      base::write_stderr_line(fmt::format("[comms] subscribe failed for {}: the relay refused {}", who, path));
      participants_.erase(who);
    }
  }

  // One listener per participant: a new announcement replaces the old one.
  void listen_to(const std::string& who, const std::string& path) {
    participants_.erase(who);
    auto decoder = VoiceDecoder::create();
    if (!decoder) {
      base::write_stderr_line(fmt::format("[comms] opus decoder failed for {}: {}", who, decoder.error()));
      return;
    }
    participants_.emplace(who, Participant{path, std::move(*decoder)});
    relay_->send_line("subscribe " + path);
    if (args_.taps.announced) args_.taps.announced(who);
  }

  void on_frame(const media::GroupHeader& header, const media::Frame& frame) {
    if (ended_ || header.track != kAudioTrack) return;
    const auto room_path = parse_room_path(header.path);
    if (!room_path) return;
    auto it = participants_.find(room_path->principal);
    if (it == participants_.end() || it->second.path != header.path) return;
    auto pcm = it->second.decoder.decode(frame.payload);
    if (!pcm) {
      base::write_stderr_line(fmt::format("[comms] decode failed for {}: {}", it->first, pcm.error()));
      return;
    }
    push_decoded_samples(*args_.mixer, it->first, *pcm);
    if (args_.taps.decoded) args_.taps.decoded(it->first, *pcm);
    args_.status.heard(it->first);  // after the mixer's lock is released
  }

  void on_closed(const media::RelayClose& close) {
    if (ended_) return;
    if (!up_) {
      args_.status.set_text(dial_failure_text(close, relay_->pin_mismatch()));
      return finish(SessionEnd::NotUp);
    }
    end(SessionEnd::Closed, session_closed_text(close));
  }

  void start_publishing() {
    if (publisher_) return;
    auto created = MicPublisher::create();
    if (!created) {
      base::write_stderr_line(fmt::format("[comms] opus encoder failed: {}", created.error()));
      return end(SessionEnd::Publish, std::nullopt);
    }
    publisher_.emplace(std::move(*created));
    track_ = std::make_unique<RelayTrack>(*relay_, own_path_);
  }

  void arm_tick() {
    tick_.expires_after(kTick);
    tick_.async_wait([this](boost::system::error_code ec) {
      if (ec || ended_) return;
      on_tick();
      if (!ended_) arm_tick();
    });
  }

  void on_tick() {
    const bool stopped = args_.status.stopped();
    if (!up_ && (stopped || !args_.in_room->load(std::memory_order_acquire))) {
      // Left while dialing: no session is wanted any more.
      relay_->close("left");
      return finish(SessionEnd::NotUp);
    }
    if (stopped) return end(SessionEnd::Stop, std::string(kVoiceOffStatus));
    if (!args_.in_room->load(std::memory_order_acquire)) return end(SessionEnd::Publish, std::nullopt);
    PcmFrame frame;
    while (args_.frames->try_receive(frame)) {
      // Frames captured before the relay took the broadcast are stale by now.
      if (!publisher_) continue;
      if (!args_.in_room->load(std::memory_order_acquire)) return end(SessionEnd::Publish, std::nullopt);
      publisher_->publish(frame, *track_);
    }
  }

  void end(SessionEnd why, std::optional<std::string> text) {
    if (ended_) return;
    if (publisher_ && track_ && !relay_->closed()) publisher_->finish(*track_);
    args_.status.session_down(std::move(text));
    if (!relay_->closed()) relay_->close("bye");
    participants_.clear();
    finish(why);
  }

  void finish(SessionEnd why) {
    if (ended_) return;
    ended_ = true;
    tick_.cancel();
    dial_timer_.cancel();
    // The publisher's receiving end goes: the capture side's offers fail from now on.
    args_.frames->close_receiver();
    promise_.set_value(why);
  }

  asio::io_context& io_;
  VoiceSessionArgs args_;
  asio::steady_timer tick_;
  asio::steady_timer dial_timer_;
  std::string own_path_;
  std::unique_ptr<media::RelayClient> relay_;
  std::optional<MicPublisher> publisher_;
  std::unique_ptr<RelayTrack> track_;
  std::map<std::string, Participant> participants_;
  bool up_ = false;
  bool ended_ = false;
  std::promise<SessionEnd> promise_;
};

}  // namespace

template <class F>
void RunStatus::write(F&& f) {
  // The check sits inside the lock: a Leave raises the latch before it
  // writes its own text, so either this write lands first or not at all.
  state_->with_lock([&](VoiceShared& s) {
    if (!stopped()) f(s);
  });
}

void RunStatus::set_text(std::string text) {
  write([&](VoiceShared& s) { s.status = std::move(text); });
}

void RunStatus::session_up() {
  write([](VoiceShared& s) {
    s.connected = true;
    s.status = std::string(kInRoomMicOff);
  });
}

void RunStatus::session_down(std::optional<std::string> text) {
  write([&](VoiceShared& s) {
    s.connected = false;
    if (text) s.status = std::move(*text);
  });
}

void RunStatus::heard(const std::string& principal) {
  write([&](VoiceShared& s) { s.speakers[principal] = std::chrono::steady_clock::now(); });
}

base::Result<std::unique_ptr<VoiceRuntime>> VoiceRuntime::start() {
  std::unique_ptr<VoiceRuntime> rt(new VoiceRuntime());
  rt->work_.emplace(asio::make_work_guard(rt->io_));
  try {
    rt->worker_ = base::spawn_named("vumo-comms-io", [io = &rt->io_] { io->run(); });
  } catch (const std::system_error& e) {
    return base::Err("{}", e.what());
  }
  return rt;
}

void VoiceRuntime::shutdown() {
  work_.reset();
  io_.stop();
  if (worker_.joinable()) worker_.join();
}

VoiceRuntime::~VoiceRuntime() {
  shutdown();
  kept_.clear();  // before the io_context, with its worker gone
}

SessionEnd run_voice_session(VoiceRuntime& runtime, VoiceSessionArgs args) {
  auto session = std::make_shared<Session>(runtime.io(), std::move(args));
  runtime.keep(session);
  auto done = session->done();
  asio::post(runtime.io(), [s = session.get()] { s->start(); });
  return done.get();
}

}  // namespace vumo::gui::voice
