#include "qn-core/storage/open.h"

#include <array>
#include <string>

#include "qn-core/storage/schema.h"
#include "qn-core/storage/stats.h"

namespace qn_core::storage {
namespace {

// Recursive triggers make INSERT OR REPLACE fire the no-replace triggers as well.
constexpr std::string_view kPragmas = "PRAGMA synchronous = NORMAL; PRAGMA recursive_triggers = ON;";

// SQLite reserves names beginning with "sqlite_" (lower case, as it creates them) for its own
// objects. The prefix is compared exactly: LIKE would take "_" as a wildcard and ignore case,
// so a foreign table such as "sqlite1" or "SQLiteData" would pass for SQLite's own and the
// schema would be written into a file that is not ours.
constexpr std::string_view kOwnObjects =
    "SELECT count(*) FROM sqlite_schema WHERE substr(name, 1, 7) <> 'sqlite_'";

struct MetaRow {
  std::string_view key;
  std::int64_t value;
};

constexpr std::array<MetaRow, 8> kMetaRows{{
    {"format_version", kFormatVersion},
    {"next_term", 1},
    {"next_node", 1},
    {"next_bnode", 1},
    {"next_stmt", 1},
    {"last_t", 0},
    {"last_instant", 0},
    {"multi_version", 0},
}};

Result<void> create_schema(Executor& exec) {
  for (const std::string& stmt : split_statements(schema_text())) QN_TRY(exec.execute_batch(stmt));
  for (const MetaRow& row : kMetaRows) {
    Params params;
    params.push(SqlValue::text(std::string(row.key)));
    params.push(SqlValue::integer(row.value));
    QN_TRY(exec.execute("INSERT INTO meta(key, value) VALUES (?1, ?2)", params));
  }
  return {};
}

// Step 4 of opening, inside the immediate transaction: new file, our file, or foreign.
Result<void> create_or_check(Executor& exec, std::string_view path, std::span<const migrate::Migration> steps,
                             std::int64_t target) {
  QN_TRY_ASSIGN(auto own, exec.query_i64(kOwnObjects, Params{}));
  if (!own || *own == 0) return create_schema(exec);
  QN_TRY_ASSIGN(auto meta,
                exec.query_i64("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'meta'", Params{}));
  if (!meta || *meta <= 0) return fail(error::ForeignFile{std::string(path)});
  QN_TRY_ASSIGN(auto version, exec.query_i64("SELECT value FROM meta WHERE key = 'format_version'", Params{}));
  if (!version) return fail(error::ForeignFile{std::string(path)});
  return migrate::run_migrations(exec, *version, target, steps);
}

}  // namespace

Result<std::unique_ptr<Executor>> open_with(exec::Host& host, std::string_view path,
                                            std::chrono::milliseconds busy_timeout,
                                            std::span<const migrate::Migration> steps, std::int64_t target) {
  // Returning early drops `exec`, which closes the connection.
  QN_TRY_ASSIGN(std::unique_ptr<Executor> exec, host.open_writer(path, busy_timeout));
  QN_TRY(exec->execute_batch(kPragmas));
  QN_TRY(exec->begin_immediate());
  if (auto r = create_or_check(*exec, path, steps, target); !r) {
    (void)exec->rollback();
    return std::unexpected(std::move(r).error());
  }
  QN_TRY(exec->commit());
  // Outside the transaction: the journal mode cannot change inside one.
  QN_TRY(exec->execute_batch("PRAGMA journal_mode = WAL"));
  stats::optimize_at_open(*exec);
  return exec;
}

Result<void> configure_reader(Executor& exec) { return exec.execute_batch(kPragmas); }

}  // namespace qn_core::storage
