#pragma once
// The one-way notices the data and secret routes send the engine after they
// wrote, served or refused something themselves. The engine's drains record
// each one (a chain event and a line every client sees) in a later frame;
// nothing waits for them, and a send into a closed channel is dropped.
//
//   if (auto& data = api.data) (void)data->writes.send(DataWriteNotice{key, digest, writer, corr, ...});
//
// Promises:
//   - A notice carries no secret value and no document content: only keys,
//     digests, sizes and who acted.
//   - One notice per successful document or row write, per refused data or
//     graph access, per Endpoint that served its wired Graph, and per secret
//     value read, written, or refused read or listing.

#include <cstdint>
#include <optional>
#include <string>

namespace vumo::runtime::wires {

// A document or table-row write that reached the store.
struct DataWriteNotice {
  std::string key;     // the whole key written, also for a row
  std::string digest;  // SHA-256 of the content, 64 lowercase hexadecimal digits
  std::string by;      // the writer, as the document's updated_by
  std::string correlation_id;
  std::optional<std::string> cause_event_id;
  std::optional<std::string> agent_node_id;  // when an agent wrote
  uint64_t size = 0;                         // the content's length in bytes
  bool new_record = false;                   // the write created the document
  // A script write past its run's caps: the board takes it in, the chain
  // and the log only count it (in the run's "script.executed").
  bool unrecorded = false;
  // The store keeps a mark of the write under this id, in the write's own
  // commit, until the write's chain line is on disk ("" for no mark): a
  // write acknowledged just before a crash is recorded at the next start.
  std::string mark{};
  // Recorded at start from a mark a run left: its line comes after the fact.
  bool recovered = false;
  friend bool operator==(const DataWriteNotice&, const DataWriteNotice&) = default;
};

// A data or graph access that the access checks refused.
struct DataDeniedNotice {
  std::string agent;                         // the refused identity or principal id
  std::string key;                           // the data key, or the graph or endpoint name
  std::string op;                            // "list", "read" or "write"
  std::optional<std::string> agent_node_id;  // when the agent's node was found
  friend bool operator==(const DataDeniedNotice&, const DataDeniedNotice&) = default;
};

// An Endpoint node served the rows of the Graph wired to it.
struct EndpointServedNotice {
  std::string endpoint_id;
  std::string target_id;  // the Graph node whose query was served
  friend bool operator==(const EndpointServedNotice&, const EndpointServedNotice&) = default;
};

// A secret value read, written, or a read or listing refused.
struct SecretAuditNotice {
  std::string event;                         // "accessed", "written" or "denied"
  std::string vault;                         // the vault key (identifier form)
  std::string name;                          // the secret's name; "*" for a refused listing
  std::string by;                            // who acted
  std::optional<std::string> agent;          // the caller's identity, when it has one
  std::optional<std::string> agent_node_id;  // the acting agent's node id, when known
  std::optional<std::string> reason;         // "denied": the refusal's code
  friend bool operator==(const SecretAuditNotice&, const SecretAuditNotice&) = default;
};

// A fresh correlation id for a write: lowercase hexadecimal, 16 digits of
// wall-clock nanoseconds (0xdeadbeef before the epoch), 8 of the process id
// and at least 8 of a process-wide counter, different on every call within
// the process.
std::string new_write_id();
// Its text: the clock, the process id and the counter in lowercase hex,
// zero-padded to 16, 8 and 8 digits.
std::string write_id_text(uint64_t clock, uint32_t pid, uint64_t n);

}  // namespace vumo::runtime::wires
