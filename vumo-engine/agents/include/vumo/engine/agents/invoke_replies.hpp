#pragma once
// Replies of invoked script runs (and invoke refusals) waiting to reach
// their agent as a prompt from `from`: the script host queues them, the
// prompt router sends them (route_invoke_replies).

#include <string>
#include <vector>

namespace vumo::engine::agents {

// Replies of invoked runs (and invoke refusals) waiting to reach their agent
// as a prompt from `from`.
struct InvokeReply {
  std::string to;    // agent id or name
  std::string from;  // "VUMO: " + the script name
  std::string text;
  std::string corr;
};
struct InvokeReplies {
  std::vector<InvokeReply> entries;
};

}  // namespace vumo::engine::agents
