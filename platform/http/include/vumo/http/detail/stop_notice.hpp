#pragma once
// StopNotice: how a stopping server ends the waits of its handlers that must
// not hold the stop up (a reply from another thread that will not come once
// that thread has stopped taking work). It is a service of the server's
// io_context, so a wait finds it from its own executor; waits on any other
// context find none and never hear of a stop.
//
// Promises: stop() ends every enlisted wait at once (its timer completes)
// and every wait enlisted later as soon as it starts; stopped() tells the
// ended wait why. Everything runs on the context's one thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <unordered_set>

namespace vumo::http::detail {

class StopNotice : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;

  explicit StopNotice(boost::asio::execution_context& context);

  // The notice of `executor`'s context; nullptr when it has none.
  static StopNotice* of(const boost::asio::any_io_executor& executor);

  // Holds `timer` on the list for as long as it lives.
  class Enlisted {
   public:
    Enlisted(StopNotice& notice, boost::asio::steady_timer& timer);
    ~Enlisted();
    Enlisted(const Enlisted&) = delete;
    Enlisted& operator=(const Enlisted&) = delete;

   private:
    StopNotice& notice_;
    boost::asio::steady_timer& timer_;
  };

  void stop();
  bool stopped() const { return stopped_; }

 private:
  void shutdown() override {}

  std::unordered_set<boost::asio::steady_timer*> timers_;
  bool stopped_ = false;
};

}  // namespace vumo::http::detail
