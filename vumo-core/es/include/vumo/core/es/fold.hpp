#pragma once
// fold_record: applies one journal record to the folded state. Apart from the
// opening's release of open leases it is the only code that changes `Folded`.
//
//   state.stamp = event.seq;
//   if (auto r = fold_record(state, record); !r.ok()) ... display_es_error(r.error()) ...
//
// Promises:
//   - The record's tag goes to `kinds` and its trace to `trace` first, even
//     when the record is then refused; both keep their last kKeptTrail
//     entries, and `max_trace_ts_ms` keeps the largest trace time folded.
//   - A record that settles a lease (Release, Ack, PutAck, ArtifactSealed
//     with a belt, LoaderCommit, LoaderTombstone) is checked whole before any
//     change: its lease must be open on its belt and (but for a Release) its entry on the belt,
//     else it is refused (an Io error) and changes nothing further. Settling
//     removes the lease from its belt, so a lease is settled once.
//   - A Release makes its entry Available only while the entry is Leased
//     under the released lease; a Release whose entry is gone releases the
//     lease alone (only its lease must be open).
//   - One step costs at most a pass over one belt's entries (or the floor, a
//     chest's inventory, a source's admitted list); the state is never copied.
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/core/chain_event.hpp"
#include "vumo/core/es/es_error.hpp"
#include "vumo/core/es/es_record.hpp"
#include "vumo/core/es/folded.hpp"

namespace vumo::core::es {

base::Result<void, EsError> fold_record(Folded& state, const EsRecord& record);

// The error fold_record would give for `record`, without changing anything:
// settling records are checked against their lease and entry, a Snapshot's
// state is read. Success means fold_record will not refuse it.
base::Result<void, EsError> check_fold_record(const Folded& state, const EsRecord& record);

// Folds the "es.record" events among `events` (other kinds are passed over)
// in their order, each stamped with its event's seq, stopping at the first
// failure: a payload that does not read is Io "decode es.record seq <n>: <e>",
// a record the fold refuses is the fold's error.
base::Result<void, EsError> fold_es_events(Folded& state, const std::vector<Event>& events);

}  // namespace vumo::core::es
