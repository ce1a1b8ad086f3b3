// The marks of data writes whose chain lines may not be on disk yet.

#include "vumo/engine/store/write_marks.hpp"

#include <fmt/format.h>

#include "store_query.hpp"

namespace vumo::engine::store {

using detail::json;

void note_chain_on_disk(StoreShared& shared, const core::ChainMark& on_disk) {
  std::lock_guard lock(shared.chain_mu);
  if (on_disk.next_seq > shared.chain_on_disk.next_seq) shared.chain_on_disk = on_disk;
}

core::ChainMark chain_on_disk(const StoreShared& shared) {
  std::lock_guard lock(shared.chain_mu);
  return shared.chain_on_disk;
}

std::optional<MarkWrite> mark_write(const StoreShared& shared,
                                    const std::optional<runtime::wires::DataWriteNotice>& notice) {
  // An unrecorded write gets no line, so nothing would ever release its mark.
  if (!notice || notice->mark.empty() || notice->unrecorded) return std::nullopt;
  const core::ChainMark from = chain_on_disk(shared);
  const WriteMarkRow row{
      notice->key,  notice->digest, notice->by, notice->correlation_id, notice->cause_event_id, notice->agent_node_id,
      notice->size, from.next_seq,  from.offset};
  return MarkWrite{fmt::format("UPSERT type::record('{}', $mark_id) CONTENT $mark;", kWriteMarkTable),
                   json{{"mark_id", notice->mark}, {"mark", to_object(row)}}};
}

base::Result<std::vector<LeftWrite>> read_write_marks(const StoreHandle& store) {
  return store.run<std::vector<LeftWrite>>([](db::Database& db) -> base::Result<std::vector<LeftWrite>> {
    auto rows = detail::rows_of(db, fmt::format("SELECT *, record::id(id) AS mark_id FROM {}", kWriteMarkTable));
    if (!rows) return std::move(rows).take_error();
    std::vector<LeftWrite> left;
    if (!rows->is_array()) return left;
    for (const auto& r : *rows) {
      auto row = from_object<WriteMarkRow>(r);
      if (!row) return std::move(row).take_error();
      runtime::wires::DataWriteNotice n;
      n.key = std::move(row->key);
      n.digest = std::move(row->digest);
      n.by = std::move(row->by);
      n.correlation_id = std::move(row->corr);
      n.cause_event_id = std::move(row->cause_event_id);
      n.agent_node_id = std::move(row->agent_node_id);
      n.size = row->size;
      n.mark = r.value("mark_id", std::string());
      n.recovered = true;
      left.push_back(LeftWrite{std::move(n), core::ChainMark{row->chain_seq, row->chain_offset}});
    }
    return left;
  });
}

runtime::api::StoreFuture<void> forget_write_marks(const StoreHandle& store, std::vector<std::string> ids) {
  auto db = store.shared().db;
  return store.runtime().spawn<void>(
      [db, ids = std::move(ids)]() -> base::Result<void> {
        return db->transaction([&](db::Transaction& t) -> base::Result<void> {
          const std::string text = fmt::format("DELETE type::record('{}', $k)", kWriteMarkTable);
          for (const auto& id : ids) {
            auto r = t.query(text, json{{"k", id}});
            if (!r) return std::move(r).take_error();
          }
          return base::Ok();
        });
      },
      "write mark task failed: ");
}

}  // namespace vumo::engine::store
