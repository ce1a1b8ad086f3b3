#pragma once
// email send: one transactional e-mail, relayed by the engine for an agent
// (its "cap_" token; the engine checks its wire to an Email tool node) or
// sent by the control plane for a signed-in operator.
//
// Promises: the agent path never sends `from_name` and never a recipient,
// reply address or key that is only white space; it talks to its engine only
// over https or on this machine. Usage errors exit 2 before anything is sent.

#include <optional>
#include <string>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/cli/console.hpp"

namespace vumo::cli {

struct EmailArgs {
  std::string subject;
  std::optional<std::string> to, reply_to, idempotency_key, from_name;
  bool stdin = false;
  std::vector<std::string> body_words;
};

// The words after "send"; the error is the text shown after "email send: ".
base::Result<EmailArgs> parse_email_args(const std::vector<std::string>& words);

// The words after the verb; the first must be "send".
int run_email_command(Cli& cli, const std::vector<std::string>& words);

}  // namespace vumo::cli
