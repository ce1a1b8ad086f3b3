#pragma once
// ApiContext: what every HTTP API handler is given. It is built once by the
// engine's start-up and shared read-only by all handlers; the parts that
// change (registries, published snapshots) sit behind their own locks, and
// every part is a handle, so a copy of the context copies handles, never data.
//
// The engine publishes what the API may read about the board (nodes, agents,
// grants) into SharedSnapshots (the lists with their answer text, as
// PublishedLists); a handler takes the current snapshot (one pointer copy
// under a reader lock) and reads it without any lock held.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vumo/base/channel.hpp"
#include "vumo/runtime/api/api_records.hpp"
#include "vumo/runtime/api/health.hpp"
#include "vumo/runtime/api/list_answer.hpp"
#include "vumo/runtime/api/list_text.hpp"
#include "vumo/runtime/api/store_interfaces.hpp"
#include "vumo/runtime/principals/cap.hpp"
#include "vumo/runtime/principals/principal.hpp"
#include "vumo/runtime/principals/scopes.hpp"
#include "vumo/runtime/wires/data_notices.hpp"

namespace vumo::runtime::wires {
struct PromptChannels;
struct WebhookChannels;
}  // namespace vumo::runtime::wires

namespace vumo::runtime::principals {
struct SsoVerifier;
}  // namespace vumo::runtime::principals

namespace vumo::runtime::api {

class TrustedProxies;

// A value the engine replaces or edits and the API reads. Readers keep the
// snapshot they took, unchanged, for as long as they hold it. One writer.
template <class T>
class SharedSnapshot {
 public:
  SharedSnapshot() : value_(std::make_shared<T>()) {}
  void replace(T value) {
    auto next = std::make_shared<T>(std::move(value));
    std::unique_lock lock(mu_);
    value_ = std::move(next);
  }
  // Applies `change` to the value in place when no reader holds it, so a
  // large value with a small change is not copied; otherwise to a copy that
  // then replaces it.
  template <class F>
  void edit(F&& change) {
    {
      std::unique_lock lock(mu_);
      // Readers take references only under the lock held here, so a count
      // of one stays one; the fence orders the last reader's reads, whose
      // release was its reference drop, before the writes below.
      if (value_.use_count() == 1) {
        std::atomic_thread_fence(std::memory_order_acquire);
        change(*value_);
        return;
      }
    }
    auto next = std::make_shared<T>(*read());
    change(*next);
    std::unique_lock lock(mu_);
    value_ = std::move(next);
  }
  std::shared_ptr<const T> read() const {
    std::shared_lock lock(mu_);
    return value_;
  }

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<T> value_;
};

// Grants are kept per unordered pair of node ids: the byte-wise smaller id
// first, so (a, b) and (b, a) find one entry.
using GrantPair = std::pair<std::string, std::string>;
GrantPair grant_pair(std::string_view a, std::string_view b);
using GrantsMap = std::map<GrantPair, principals::ScopeGrant>;
// The pair's entry exists and allows `scope`.
bool grants_allow(const GrantsMap& grants, std::string_view a, std::string_view b, principals::Scope scope);
// The pair's entry exists and allows at least one scope.
bool grants_allow_any(const GrantsMap& grants, std::string_view a, std::string_view b);

// A list the engine publishes for the API, with its answer text, so a
// request neither copies nor serialises the list. The text of a value is
// written once, by the first request that needs it, on that request's
// thread: publishing on the frame thread costs only the list. A value
// edited from one whose text was written keeps that text with it, and an
// edit that says which entries it touched (ListMarks) lets the next text
// copy every other entry's text from it and write only the touched ones.
// Every value carries a version, which moves with each change of the list
// (the answers' ETag), and keeps the whole answer gzip-compressed once a
// request asked for it so.
// One writer, as for SharedSnapshot; any number of readers.
template <class T>
class PublishedList {
 public:
  class Value {
   public:
    Value() = default;
    explicit Value(std::vector<T> entries, uint64_t at = 0) : list(std::move(entries)), version(at) {}
    // A copy has the same entries, so it shares the text written for them.
    Value(const Value& other) : list(other.list), version(other.version) {
      std::lock_guard lock(other.text_mu_);
      text_ = other.text_;
      origin_ = other.origin_;
      gzipped_ = other.gzipped_;
    }
    Value(Value&& other) noexcept
        : list(std::move(other.list)),
          version(other.version),
          text_(std::move(other.text_)),
          origin_(std::move(other.origin_)),
          gzipped_(std::move(other.gzipped_)) {}
    Value& operator=(const Value&) = delete;
    Value& operator=(Value&&) = delete;

    std::vector<T> list;
    uint64_t version = 0;

    // The whole answer, {"<member>":<the list's text>}, gzip-compressed:
    // made by the first request that takes gzip, then kept with the value.
    const std::string& gzipped(std::string_view member) const {
      const ListText& array = text();
      std::lock_guard lock(text_mu_);
      if (!gzipped_) {
        const std::string head = "{\"" + std::string(member) + "\":";
        gzipped_ = std::make_shared<const std::string>(gzip_pieces({head, array.array, "}"}));
      }
      return *gzipped_;
    }

    // Stays valid while the value is held: once written, the text never
    // changes, and the writer edits a value in place only when no reader
    // holds it.
    const ListText& text() const {
      std::lock_guard lock(text_mu_);
      if (!text_) {
        text_ = std::make_shared<const ListText>(splice_list_text(
            origin_, list.size(), [this](size_t i, std::string& out) { append_record_json(list[i], out); }));
        origin_ = ListOrigin{};  // the earlier text is no longer needed
      }
      return *text_;
    }

   private:
    friend class PublishedList;
    // After an edit of a list of `before` entries: the text written so far
    // becomes the base the next one copies from.
    void note_edit(const ListMarks& marks, size_t before) {
      std::lock_guard lock(text_mu_);
      if (text_) {
        origin_ = ListOrigin{};
        origin_.base = std::move(text_);
      }
      text_.reset();
      gzipped_.reset();
      origin_.fold(marks, before);
    }

    mutable std::mutex text_mu_;
    mutable std::shared_ptr<const ListText> text_;
    mutable ListOrigin origin_;
    mutable std::shared_ptr<const std::string> gzipped_;
  };

  PublishedList() = default;
  PublishedList(const PublishedList&) = delete;
  PublishedList& operator=(const PublishedList&) = delete;

  void replace(std::vector<T> list) { snapshot_.replace(Value(std::move(list), ++versions_)); }
  // As SharedSnapshot::edit. `change` takes the list, and may take the
  // ListMarks too, to say which entries it touched; one that does not take
  // them has its whole text written anew.
  template <class F>
  void edit(F&& change) {
    snapshot_.edit([&](Value& value) {
      const size_t before = value.list.size();
      ListMarks marks;
      if constexpr (std::is_invocable_v<F&, std::vector<T>&, ListMarks&>) {
        change(value.list, marks);
      } else {
        change(value.list);
        marks.everything();
      }
      value.note_edit(marks, before);
      value.version = versions_ + 1;
    });
    ++versions_;
  }
  std::shared_ptr<const std::vector<T>> read() const {
    auto value = snapshot_.read();
    return std::shared_ptr<const std::vector<T>>(value, &value->list);
  }
  std::shared_ptr<const Value> read_with_text() const { return snapshot_.read(); }

 private:
  SharedSnapshot<Value> snapshot_;
  uint64_t versions_ = 0;  // the last version given
};

using NodesSnapshot = PublishedList<NodeInfo>;
using AgentsSnapshot = PublishedList<AgentInfo>;
using GrantsSnapshot = SharedSnapshot<GrantsMap>;
using WiresValue = PublishedList<WireInfo>::Value;

// The wire list the API answers from. The wires live in the store; their
// list is read from it again only once they changed (the store's wire
// version moved), by whoever asks first, the engine's frame or a request,
// and every caller that asks meanwhile shares that one read. The value's
// version is the store's wire version it was read at. Safe from any thread.
class WireListSource : public std::enable_shared_from_this<WireListSource> {
 public:
  using Ptr = std::shared_ptr<const WiresValue>;
  using Done = std::function<void(base::Result<Ptr>)>;

  // Calls `done` with the list as of the store's wires now: at once when
  // the list held is, else when a read ends (on the store's thread). A
  // store without a wire version is read for this caller alone.
  void current(const std::shared_ptr<DataStore>& store, Done done);
  // Whether the store's wires moved past the list held with no read under
  // way: the engine's frame then starts one.
  bool behind(const DataStore& store) const;

 private:
  struct Waiter {
    uint64_t at;
    Done done;
  };
  void read(DataStore& store);
  void settle(base::Result<std::vector<WireRow>> rows, uint64_t at);

  mutable std::mutex mu_;
  Ptr held_;
  // The version of the latest read under way, if any.
  std::optional<uint64_t> reading_at_;
  std::vector<Waiter> waiting_;
};

// The list's entries, in the store's order.
std::vector<WireInfo> wire_entries(std::vector<WireRow> rows);

// The first node whose id equals `id_or_name`, else the first whose name does.
const NodeInfo* find_node(const std::vector<NodeInfo>& nodes, std::string_view id_or_name);
// The same among nodes of one kind (exact, case-sensitive kind).
const NodeInfo* find_node_of_kind(const std::vector<NodeInfo>& nodes, std::string_view kind,
                                  std::string_view id_or_name);

// What a desktop client needs to open its link. The netcode key stays here:
// the API hands out connect tokens sealed under it, never the key. The
// engine gives it the key of its current run, which dies with the process.
struct ConnectSettings {
  std::string ws_url;
  std::array<uint8_t, 32> netcode_key{};
  uint64_t protocol_id = 0;
};

// The request channels of the route families, each declared with its
// records in its own header; the engine's start-up creates them together
// with their receiving ends. Absent only in tests that leave a family out.
// The prompt and webhook families' channels are the wire runtime's
// (wires::PromptChannels, wires::WebhookChannels).
struct BoardChannels;
struct ScriptChannels;
struct RelayChannels;
// Whom single sign-on trusts (principals::SsoVerifier); absent while single
// sign-on is off.

// Present when the durable store opened. The senders carry the data
// family's notices to the engine (data_notices.hpp); an unset sender drops
// what is sent.
struct DataPart {
  std::shared_ptr<DataStore> store;
  std::shared_ptr<GrantsSnapshot> grants = std::make_shared<GrantsSnapshot>();
  base::Sender<wires::DataDeniedNotice> denials;
  base::Sender<wires::DataWriteNotice> writes{};
  base::Sender<wires::EndpointServedNotice> served{};
  std::shared_ptr<WireListSource> wires = std::make_shared<WireListSource>();
};

// Present when the durable store opened; the secret routes need the data
// part too (its grants).
struct SecretPart {
  std::shared_ptr<SecretStore> store;
  base::Sender<wires::SecretAuditNotice> audits{};
};

// The single sign-on verifier, which may come after start-up (a key set
// fetched on a retry) and then stays. Copies share one slot; safe from any
// thread.
class SsoSlot {
 public:
  using Verifier = std::shared_ptr<const principals::SsoVerifier>;
  SsoSlot() = default;
  SsoSlot(std::nullptr_t) {}  // NOLINT: a box without single sign-on
  template <class V>
  requires std::is_convertible_v<std::shared_ptr<V>, Verifier> SsoSlot(
      std::shared_ptr<V> verifier) {  // NOLINT: one known at start
    set(std::move(verifier));
  }
  Verifier get() const {
    std::lock_guard lock(cell_->mu);
    return cell_->verifier;
  }
  void set(Verifier verifier) {
    std::lock_guard lock(cell_->mu);
    cell_->verifier = std::move(verifier);
  }
  explicit operator bool() const { return get() != nullptr; }

 private:
  struct Cell {
    mutable std::mutex mu;
    Verifier verifier;
  };
  std::shared_ptr<Cell> cell_ = std::make_shared<Cell>();
};

// Accounts and sessions; present when the durable store opened.
struct PrincipalsPart {
  principals::PrincipalRegistry registry;
  std::shared_ptr<UserStore> auth_store;
  bool open_signup = false;
  std::optional<std::string> owner_org;
  SsoSlot sso;
  bool require_auth = false;  // client links must authenticate
  // Meant to be reached by others (a public address, or single sign-on
  // asked for), whether or not its key set could be loaded: it fails closed.
  bool hosted = false;
  // The reverse proxies whose X-Forwarded-For names the caller (login
  // throttle); empty: the peer address counts.
  std::shared_ptr<const TrustedProxies> trusted_proxies = nullptr;
};

struct ApiContext {
  std::string api_key;       // the admin bearer key; empty matches nothing
  std::string api_identity;  // "api:" + the key's fingerprint
  ConnectSettings connect;
  std::optional<DataPart> data;
  std::optional<SecretPart> secrets;
  std::optional<PrincipalsPart> principals;
  // Why the durable store did not open (empty when it did): the data, secret
  // and e-mail routes' 503 answers carry it to authenticated callers.
  std::string store_unavailable;
  // Whether the store that opened takes writes; absent without a store.
  std::shared_ptr<const StoreHealth> store_health;
  std::shared_ptr<NodesSnapshot> nodes = std::make_shared<NodesSnapshot>();
  std::shared_ptr<AgentsSnapshot> agents = std::make_shared<AgentsSnapshot>();
  principals::CapRegistry caps;
  bool strict_agent = false;  // reject, not only log, an agent header that disagrees with the proof
  std::shared_ptr<EsWatchFigures> es_watch = std::make_shared<EsWatchFigures>();
  std::shared_ptr<const wires::PromptChannels> prompts;
  std::shared_ptr<const BoardChannels> board;
  std::shared_ptr<const ScriptChannels> scripts;
  std::shared_ptr<const RelayChannels> relay;
  std::shared_ptr<const wires::WebhookChannels> webhooks;

  principals::PrincipalRegistry* principal_registry() { return principals ? &principals->registry : nullptr; }
};

// `text`, then ": " and why the store did not open when the engine said.
std::string with_store_cause(std::string_view text, const ApiContext& api);

// Why the store refuses writes (StoreHealth::write_problem), none while it
// takes them or without a store.
std::optional<std::string> store_write_problem(const ApiContext& api);
// "store degraded, writes refused: <problem>": what a refused write answers
// (with 503) while the store recovers.
std::string store_refusal_text(std::string_view problem);
// "degraded: store writes refused: <problem>": what /healthz answers (with
// 200: the engine lives and reads) while the store recovers.
std::string store_health_text(std::string_view problem);

}  // namespace vumo::runtime::api
