#include "qn-core/storage/open.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "qn-core/shown.h"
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

constexpr std::string_view kHasValueEnds =
    "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND name = 'triple_value_end'";

// A file made before predicates with values at their ends were listed gets the list, filled
// from the statements it holds, and the trigger that keeps it, the first time it opens here.
Result<void> add_value_ends(Executor& exec) {
  QN_TRY_ASSIGN(auto has, exec.query_i64(kHasValueEnds, Params{}));
  if (has && *has > 0) return {};
  for (const std::string& stmt : split_statements(schema_text())) {
    if (stmt.starts_with("CREATE TABLE pred_value_end")) {
      QN_TRY(exec.execute_batch(stmt));
      QN_TRY(exec.execute_batch("INSERT OR IGNORE INTO pred_value_end(p) SELECT DISTINCT p FROM triple "
                                "WHERE (s & 15) = 4 OR (o & 15) >= 4"));
    } else if (stmt.starts_with("CREATE TRIGGER triple_value_end")) {
      QN_TRY(exec.execute_batch(stmt));
    }
  }
  return {};
}

// Whether the file already holds this format at `target`, seen in a read transaction, which
// waits for no writer: then opening writes nothing and needs no lock. Anything else (a new
// file, an older version, a foreign file, a failure) is decided again in the immediate
// transaction.
bool ready_as_is(Executor& exec, std::int64_t target) {
  if (!exec.begin_read()) return false;
  auto check = [&]() -> Result<bool> {
    QN_TRY_ASSIGN(auto own, exec.query_i64(kOwnObjects, Params{}));
    if (!own || *own == 0) return false;
    QN_TRY_ASSIGN(auto meta,
                  exec.query_i64("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'meta'", Params{}));
    if (!meta || *meta <= 0) return false;
    QN_TRY_ASSIGN(auto version, exec.query_i64("SELECT value FROM meta WHERE key = 'format_version'", Params{}));
    if (!version || *version != target) return false;
    QN_TRY_ASSIGN(auto value_ends, exec.query_i64(kHasValueEnds, Params{}));
    return value_ends && *value_ends > 0;
  };
  const auto ready = check();
  (void)exec.rollback();
  return ready && *ready;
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
  QN_TRY(migrate::run_migrations(exec, *version, target, steps));
  return add_value_ends(exec);
}

// What keeps `path` from being opened as a database, found by looking at the file system; none
// for a path SQLite reads as something other than a file name, or when nothing is found.
std::optional<std::string> file_problem(std::string_view path) {
  namespace fs = std::filesystem;
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return std::nullopt;
  const fs::path file{std::string(path)};
  std::error_code ec;
  if (fs::is_directory(file, ec)) return "it is a directory";
  if (!fs::exists(file, ec)) {
    if (ec == std::errc::filename_too_long) return "it cannot be created (file name too long)";
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (!fs::is_directory(dir, ec))
      return "it does not exist, and neither does its directory " + shown::between(dir.string(), "", "");
    if (::access(dir.c_str(), W_OK) != 0) return "it does not exist and cannot be created (permission denied)";
    return std::nullopt;
  }
  if (::access(file.c_str(), R_OK) != 0) return "it cannot be read (permission denied)";
  if (::access(file.c_str(), W_OK) != 0) return "it cannot be written (permission denied)";
  return std::nullopt;
}

// SQLite's "unable to open database file" or "file is not a database" name no file and give
// no reason: the message says both. The codes stay SQLite's.
Error explain_open_failure(std::string_view path, Error e) {
  constexpr int kPerm = 3, kReadOnly = 8, kCantOpen = 14, kNotADb = 26;
  const auto* s = e.as<error::Sqlite>();
  if (s == nullptr) return e;
  const int code = s->primary & 0xff;
  if (code != kPerm && code != kReadOnly && code != kCantOpen && code != kNotADb) return e;
  std::string why = code == kNotADb ? "it is not a database file" : file_problem(path).value_or(s->message);
  return error::Sqlite{fmt::format("cannot open database file {}: {}", shown::between(path, "", ""), why), s->primary,
                       s->extended};
}

// Openers of a new file, each still in the rollback journal, may find one another's locks at
// the switch to the log. SQLite then reports the database busy at once instead of waiting (no
// waiter may hold a lock another waiter needs), so the switch is tried again until the busy
// timeout has passed.
Result<void> switch_to_wal(Executor& exec, std::chrono::milliseconds busy_timeout) {
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + busy_timeout;
  for (;;) {
    auto switched = exec.execute_batch("PRAGMA journal_mode = WAL");
    if (switched) return switched;
    if (!error::is_busy(switched.error()) || steady_clock::now() >= deadline) return switched;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Result<std::unique_ptr<Executor>> open_steps(exec::Host& host, std::string_view path,
                                             std::chrono::milliseconds busy_timeout,
                                             std::span<const migrate::Migration> steps, std::int64_t target) {
  // Returning early drops `exec`, which closes the connection.
  QN_TRY_ASSIGN(std::unique_ptr<Executor> exec, host.open_writer(path, busy_timeout));
  QN_TRY(exec->execute_batch(kPragmas));
  if (!ready_as_is(*exec, target)) {
    QN_TRY(exec->begin_immediate());
    if (auto r = create_or_check(*exec, path, steps, target); !r) {
      (void)exec->rollback();
      return std::unexpected(std::move(r).error());
    }
    QN_TRY(exec->commit());
  }
  // Outside the transaction: the journal mode cannot change inside one.
  QN_TRY(switch_to_wal(*exec, busy_timeout));
  // Statistics are only an optimisation, and the writer's commits refresh them too: opening
  // does that work when the database is free and never waits for another writer to do it.
  const auto wait_ms = std::clamp<std::int64_t>(busy_timeout.count(), 0, INT_MAX);
  (void)exec->execute_batch("PRAGMA busy_timeout = 0");
  stats::optimize_at_open(*exec);
  QN_TRY(exec->execute_batch(fmt::format("PRAGMA busy_timeout = {}", wait_ms)));
  return exec;
}

}  // namespace

Result<std::unique_ptr<Executor>> open_with(exec::Host& host, std::string_view path,
                                            std::chrono::milliseconds busy_timeout,
                                            std::span<const migrate::Migration> steps, std::int64_t target) {
  auto exec = open_steps(host, path, busy_timeout, steps, target);
  if (!exec) return fail(explain_open_failure(path, std::move(exec).error()));
  return exec;
}

Result<void> configure_reader(Executor& exec) { return exec.execute_batch(kPragmas); }

}  // namespace qn_core::storage
