#pragma once
// The world resources of the API drains: the receiving ends of the notice
// channels (the start-up creates them with the HTTP API, which holds the
// sending ends), the world's own sending ends, the budgets of newly placed
// cloud agents, the agents kept stopped, and the return pulses of served
// endpoints.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "vumo/base/channel.hpp"
#include "vumo/runtime/api/board_requests.hpp"
#include "vumo/runtime/wires/data_notices.hpp"

namespace vumo::engine::agents {

// One line per auth reset of the break-glass socket.
struct BreakglassTag;
using BreakglassRx = base::ReceiverResource<std::string, BreakglassTag>;

using DataWriteRx = base::ReceiverResource<runtime::wires::DataWriteNotice>;
struct DataWriteTx {
  base::Sender<runtime::wires::DataWriteNotice> tx;
};
using DataDeniedRx = base::ReceiverResource<runtime::wires::DataDeniedNotice>;
using SecretAuditRx = base::ReceiverResource<runtime::wires::SecretAuditNotice>;
struct SecretAuditTx {
  base::Sender<runtime::wires::SecretAuditNotice> tx;
};
using EndpointServedRx = base::ReceiverResource<runtime::wires::EndpointServedNotice>;

// Agent id -> token budget of a cloud agent placed through the API; shared
// with whoever gives the agent's body its budget, behind its own lock.
struct AgentBudgetOverrides {
  struct Shared {
    std::shared_mutex mu;
    std::map<std::string, uint64_t> by_agent;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  void set(const std::string& agent_id, uint64_t budget) const {
    std::unique_lock lk(shared->mu);
    shared->by_agent[agent_id] = budget;
  }
  std::optional<uint64_t> get(const std::string& agent_id) const {
    std::shared_lock lk(shared->mu);
    auto it = shared->by_agent.find(agent_id);
    if (it == shared->by_agent.end()) return std::nullopt;
    return it->second;
  }
};

// Terminal agents that the autostart leaves stopped until started again.
struct NoAutostart {
  std::set<std::string> ids;
};

// The pulse back from a served node to its endpoint, due 700 ms after the
// frame that saw the serve.
struct PendingReturnPulse {
  std::string from_id;
  std::string to_id;
  std::chrono::steady_clock::time_point due;
};
struct PendingReturnPulses {
  std::vector<PendingReturnPulse> pending;
};

}  // namespace vumo::engine::agents
