/*
 * Loads and stores the seven `meta` counters through one table, kFields, that pairs each key with
 * a member pointer of Counters. Loading, comparing and storing all walk kFields, so the order of
 * the counters comes from that table. load accepts rows in any order and passes over unknown keys
 * and short rows; store writes only the values that changed.
 */
#include "qn-core/storage/meta.h"

#include <array>
#include <string_view>

namespace qn_core::storage {
namespace {

struct Field {
  std::string_view key;
  std::int64_t Counters::*member;
};

// The array size must equal the number of entries, and the `seen` array in load is sized from it.
constexpr std::array<Field, 7> kFields{{
    {"next_term", &Counters::next_term},
    {"next_node", &Counters::next_node},
    {"next_bnode", &Counters::next_bnode},
    {"next_stmt", &Counters::next_stmt},
    {"last_t", &Counters::last_t},
    {"last_instant", &Counters::last_instant},
    {"multi_version", &Counters::multi_version},
}};

}  // namespace

Result<Counters> Counters::load(Executor& exec) {
  Counters c;
  std::array<bool, kFields.size()> seen{};
  auto r = exec.query("SELECT key, value FROM meta", Params{}, [&](exec::Row row) -> Result<void> {
    if (row.size() < 2) return {};
    const std::string* key = row[0].as_text();
    if (!key) return {};
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (*key != kFields[i].key) continue;
      const std::int64_t* v = row[1].as_integer();
      // A non-integer value reads as 0 and still counts as present; for a duplicated key, the
      // later row wins.
      c.*kFields[i].member = v ? *v : 0;
      seen[i] = true;
    }
    return {};
  });
  if (!r) return std::unexpected(std::move(r).error());
  // Counted per key rather than per row, so a duplicated key cannot stand in for a missing one.
  for (bool s : seen)
    if (!s) return fail(error::InvalidTerm{error::TermPosition::Value, "meta table is missing counters"});
  return c;
}

Result<void> Counters::store(const Counters& next, const Counters& old, Executor& exec) {
  for (const Field& f : kFields) {
    if (next.*f.member == old.*f.member) continue;
    Params params;
    // The UPDATE changes only an existing row; a key without a row is not created.
    params.push(SqlValue::integer(next.*f.member));
    params.push(SqlValue::text(std::string(f.key)));
    auto r = exec.execute("UPDATE meta SET value = ?1 WHERE key = ?2", params);
    if (!r) return std::unexpected(std::move(r).error());
  }
  return {};
}

}  // namespace qn_core::storage
