#pragma once
// System parameters: what a system or run condition may ask for besides
// World&. The scheduler supplies each parameter before the call; when one
// cannot be supplied (a required resource is absent) the system is not run in
// that frame and the error handler is told why.
//
//   World&          the world itself
//   Commands        deferred changes, applied right after the system
//   Res<T>          read access to a required resource
//   ResMut<T>       write access to a required resource
//   OptRes<T>       read access to a resource that may be absent (false then)
//   OptResMut<T>    write access to a resource that may be absent
//   Local<T>        state private to this system, default-constructed, kept
//                   between runs
//   EventReader<T>  the Events<T> this system has not seen yet (own cursor)
//   EventWriter<T>  sends T events
//
//   void count_frames(Local<int> frames, ResMut<Score> score) { score->frames = ++*frames; }

#include "vumo/base/result.hpp"
#include "vumo/ecs/commands.hpp"
#include "vumo/ecs/events.hpp"
#include "vumo/ecs/world.hpp"

#include <functional>
#include <string>

namespace vumo::ecs {

template <class T>
class Res {
 public:
  explicit Res(const T* v) : v_(v) {}
  const T& operator*() const { return *v_; }
  const T* operator->() const { return v_; }
  const T& get() const { return *v_; }

 private:
  const T* v_;
};

template <class T>
class ResMut {
 public:
  explicit ResMut(T* v) : v_(v) {}
  T& operator*() const { return *v_; }
  T* operator->() const { return v_; }
  T& get() const { return *v_; }

 private:
  T* v_;
};

template <class T>
class OptRes {
 public:
  explicit OptRes(const T* v) : v_(v) {}
  explicit operator bool() const { return v_ != nullptr; }
  const T& operator*() const { return *v_; }
  const T* operator->() const { return v_; }
  const T* get() const { return v_; }

 private:
  const T* v_;
};

template <class T>
class OptResMut {
 public:
  explicit OptResMut(T* v) : v_(v) {}
  explicit operator bool() const { return v_ != nullptr; }
  T& operator*() const { return *v_; }
  T* operator->() const { return v_; }
  T* get() const { return v_; }

 private:
  T* v_;
};

template <class T>
class Local {
 public:
  explicit Local(T* v) : v_(v) {}
  T& operator*() const { return *v_; }
  T* operator->() const { return v_; }

 private:
  T* v_;
};

template <class T>
class EventReader {
 public:
  EventReader(const Events<T>* events, EventCursor<T>* cursor) : events_(events), cursor_(cursor) {}
  // Unseen events, oldest first; marks them seen for this system.
  std::vector<std::reference_wrapper<const T>> read() { return cursor_->read(*events_); }

 private:
  const Events<T>* events_;
  EventCursor<T>* cursor_;
};

template <class T>
class EventWriter {
 public:
  explicit EventWriter(Events<T>* events) : events_(events) {}
  void send(T event) { events_->send(std::move(event)); }

 private:
  Events<T>* events_;
};

// Param<P>: State (kept per system), Fetched (converts to P) and
// fetch(World&, State&) -> Result<Fetched>.
template <class P>
struct Param {
  static_assert(sizeof(P) == 0,
                "unsupported system parameter: use World&, Commands, Res, ResMut, OptRes, OptResMut, Local, "
                "EventReader or EventWriter");
};

namespace detail {
struct NoState {};
}  // namespace detail

// `Commands&`, `const Res<T>&`, ... are supplied like their plain forms.
template <class P>
struct Param<P&> : Param<P> {};
template <class P>
struct Param<const P> : Param<P> {};

template <>
struct Param<World&> {
  using State = detail::NoState;
  using Fetched = std::reference_wrapper<World>;
  static base::Result<Fetched> fetch(World& w, State&) { return std::ref(w); }
};

template <>
struct Param<Commands> {
  using State = detail::NoState;
  using Fetched = Commands;
  static base::Result<Fetched> fetch(World& w, State&) { return Commands(w); }
};

template <class T>
struct Param<Res<T>> {
  using State = detail::NoState;
  using Fetched = Res<T>;
  static base::Result<Fetched> fetch(World& w, State&) {
    auto r = w.resource<T>();
    if (!r) return std::move(r).take_error();
    return Res<T>(*r);
  }
};

template <class T>
struct Param<ResMut<T>> {
  using State = detail::NoState;
  using Fetched = ResMut<T>;
  static base::Result<Fetched> fetch(World& w, State&) {
    auto r = w.resource<T>();
    if (!r) return std::move(r).take_error();
    return ResMut<T>(*r);
  }
};

template <class T>
struct Param<OptRes<T>> {
  using State = detail::NoState;
  using Fetched = OptRes<T>;
  static base::Result<Fetched> fetch(World& w, State&) { return OptRes<T>(w.get_resource<T>()); }
};

template <class T>
struct Param<OptResMut<T>> {
  using State = detail::NoState;
  using Fetched = OptResMut<T>;
  static base::Result<Fetched> fetch(World& w, State&) { return OptResMut<T>(w.get_resource<T>()); }
};

template <class T>
struct Param<Local<T>> {
  using State = T;
  using Fetched = Local<T>;
  static base::Result<Fetched> fetch(World&, State& s) { return Local<T>(&s); }
};

template <class T>
struct Param<EventReader<T>> {
  using State = EventCursor<T>;
  using Fetched = EventReader<T>;
  static base::Result<Fetched> fetch(World& w, State& s) { return EventReader<T>(&w.add_event<T>(), &s); }
};

template <class T>
struct Param<EventWriter<T>> {
  using State = detail::NoState;
  using Fetched = EventWriter<T>;
  static base::Result<Fetched> fetch(World& w, State&) { return EventWriter<T>(&w.add_event<T>()); }
};

}  // namespace vumo::ecs
