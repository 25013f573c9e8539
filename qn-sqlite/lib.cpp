#include "qn-sqlite/lib.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <new>
#include <thread>

#include <fmt/format.h>

#include "qn-core/interrupt.h"
#include "qn-core/utf8.h"
#include "qn-sqlite/concat.h"
#include "qn-sqlite/error.h"
#include "qn-sqlite/table_fn.h"

namespace qn_sqlite {

using qn_core::Error;
using qn_core::fail;
using qn_core::Params;
using qn_core::exec::Row;
using qn_core::exec::RowFn;

namespace {

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The probe: the compile options of the library as it is linked.
std::vector<std::string> compile_options() {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(":memory:", &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA compile_options", -1, &stmt, nullptr) == SQLITE_OK && stmt != nullptr) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (sqlite3_column_type(stmt, 0) == SQLITE_NULL) continue;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        if (text == nullptr) continue;
        out.emplace_back(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
  return out;
}

// SQLite takes the busy timeout as an int of milliseconds.
int busy_ms(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, INT_MAX));
}

// SQLite's progress handler: a non-zero answer stops the running statement with
// SQLITE_INTERRUPT, which rolls back what it wrote.
int on_progress(void*) { return qn_core::interrupt::poll() ? 1 : 0; }

// Whether only whitespace, semicolons and comments are left, which SQLite prepares to nothing.
bool blank_tail(sqlite3* db, std::string_view tail) {
  if (tail.find_first_not_of(" \t\r\n\f\v;") == std::string_view::npos) return true;
  sqlite3_stmt* next = nullptr;
  int rc = sqlite3_prepare_v2(db, tail.data(), static_cast<int>(tail.size()), &next, nullptr);
  sqlite3_finalize(next);
  return rc == SQLITE_OK && next == nullptr;
}

Result<void> bind(sqlite3* db, sqlite3_stmt* stmt, const Params& params) {
  const int need = sqlite3_bind_parameter_count(stmt);
  if (params.size() != static_cast<std::size_t>(need))
    return fail(binding_err(fmt::format("{} parameter value(s) given, the statement needs {}",
                                        params.size(), need)));
  // Parameters outlive the run (the caller holds them until execute or query returns, and the
  // lease unbinds before that), so no value is copied.
  for (int i = 1; i <= need; ++i) {
    const SqlValue& v = params[static_cast<std::size_t>(i - 1)];
    int rc = SQLITE_OK;
    switch (v.kind()) {
      case SqlValue::Kind::Null: rc = sqlite3_bind_null(stmt, i); break;
      case SqlValue::Kind::Integer: rc = sqlite3_bind_int64(stmt, i, *v.as_integer()); break;
      case SqlValue::Kind::Real: rc = sqlite3_bind_double(stmt, i, *v.as_real()); break;
      case SqlValue::Kind::Text: {
        const std::string& s = *v.as_text();
        rc = sqlite3_bind_text64(stmt, i, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      }
      case SqlValue::Kind::Blob: {
        const auto& b = *v.as_blob();
        // A null data pointer would bind NULL, not an empty blob.
        rc = b.empty() ? sqlite3_bind_zeroblob(stmt, i, 0) : sqlite3_bind_blob64(stmt, i, b.data(), b.size(), SQLITE_STATIC);
        break;
      }
      case SqlValue::Kind::IntArray:
        rc = sqlite3_bind_pointer(stmt, i, const_cast<qn_core::exec::IntArray*>(v.as_int_array()),
                                  table_fn::kRarrayPointerType, nullptr);
        break;
      case SqlValue::Kind::ValueArray:
        rc = sqlite3_bind_pointer(stmt, i, const_cast<qn_core::exec::ValueArray*>(v.as_value_array()),
                                  table_fn::kRarrayValuesPointerType, nullptr);
        break;
    }
    if (rc != SQLITE_OK) return fail(map_err(db, rc));
  }
  return {};
}

// Arguments of one call of a registered function. The buffer belongs to the registration
// (one connection, one thread at a time) and is reused; a call that finds it busy (a function
// reached again from within itself) uses a fresh one.
class ArgBuffer {
 public:
  class Use {
   public:
    Use(ArgBuffer& b, int argc, sqlite3_value** argv) : owner_(b.busy_ ? nullptr : &b) {
      auto& args = owner_ != nullptr ? b.args_ : local_;
      args.resize(static_cast<std::size_t>(argc));
      for (int i = 0; i < argc; ++i) convert::read_value(argv[i], args[static_cast<std::size_t>(i)]);
      view_ = args;
      if (owner_ != nullptr) owner_->busy_ = true;  // last: a throw above leaves it free
    }
    ~Use() {
      if (owner_ != nullptr) owner_->busy_ = false;
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    std::span<const SqlValue> args() const { return view_; }

   private:
    ArgBuffer* owner_;
    std::vector<SqlValue> local_;
    std::span<const SqlValue> view_;
  };

 private:
  std::vector<SqlValue> args_;
  bool busy_ = false;
};

struct ScalarData {
  qn_core::exec::ScalarFunction f;
  ArgBuffer buffer;
};

struct AggData {
  qn_core::exec::AggregateFunction f;
  ArgBuffer buffer;
};

void result_error(sqlite3_context* ctx, std::string_view message) {
  sqlite3_result_error(ctx, message.data(), static_cast<int>(std::min<std::size_t>(message.size(), INT_MAX)));
}

// The C callbacks below never let an exception reach SQLite's frames.
void call_scalar(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  try {
    auto* data = static_cast<ScalarData*>(sqlite3_user_data(ctx));
    ArgBuffer::Use use(data->buffer, argc, argv);
    auto r = (*data->f.func)(use.args());
    if (!r) return result_error(ctx, r.error());
    convert::set_result(ctx, *r);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (...) {
    result_error(ctx, "function failed with an exception");
  }
}

// SQLite's per-group aggregate context holds a pointer to the group's state; the state is
// made on the group's first row and dropped in xFinal, which SQLite runs for every context it
// made, also when the statement stops early.
void agg_step(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  try {
    auto* data = static_cast<AggData*>(sqlite3_user_data(ctx));
    auto** state = static_cast<qn_core::exec::AggregateState**>(
        sqlite3_aggregate_context(ctx, sizeof(qn_core::exec::AggregateState*)));
    if (state == nullptr) return sqlite3_result_error_nomem(ctx);
    if (*state == nullptr) *state = (*data->f.factory)().release();
    if (*state == nullptr) return result_error(ctx, "aggregate made no state");
    ArgBuffer::Use use(data->buffer, argc, argv);
    auto r = (*state)->step(use.args());
    if (!r) result_error(ctx, r.error());
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (...) {
    result_error(ctx, "aggregate failed with an exception");
  }
}

void agg_final(sqlite3_context* ctx) {
  try {
    auto* data = static_cast<AggData*>(sqlite3_user_data(ctx));
    auto** slot = static_cast<qn_core::exec::AggregateState**>(sqlite3_aggregate_context(ctx, 0));
    std::unique_ptr<qn_core::exec::AggregateState> state(slot != nullptr ? *slot : nullptr);
    if (slot != nullptr) *slot = nullptr;
    if (!state) state = (*data->f.factory)();  // a group no row reached
    if (!state) return result_error(ctx, "aggregate made no state");
    auto r = state->finish();
    if (!r) return result_error(ctx, r.error());
    convert::set_result(ctx, *r);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (...) {
    result_error(ctx, "aggregate failed with an exception");
  }
}

template <class T>
void destroy(void* p) {
  delete static_cast<T*>(p);
}

// U+FFFD as UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when it is invalid; for an
// invalid one, `bad` is the length of its maximal prefix that could begin a valid sequence
// (at least 1), which is replaced by a single U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t& bad) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  bad = 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= s.size()) return 0;
    const unsigned char x = b(i);
    const bool ok = i == 1 ? (x >= lo && x <= hi) : (x >= 0x80 && x <= 0xBF);
    if (!ok) return 0;
    bad = i + 1;
  }
  return len;
}

}  // namespace

// ---- conversions ----

namespace convert {

bool is_valid_utf8(std::string_view bytes) { return qn_core::utf8::valid(bytes); }

void assign_lossy_utf8(std::string& out, std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    out.assign(bytes);
    return;
  }
  out.clear();
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(bytes.substr(i), bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
}

namespace {

void assign_text(SqlValue& out, std::string_view bytes, bool lossy) {
  auto& v = out.variant();
  if (auto* s = std::get_if<std::string>(&v)) {
    if (lossy) assign_lossy_utf8(*s, bytes);
    else s->assign(bytes);
    return;
  }
  std::string s;
  if (lossy) assign_lossy_utf8(s, bytes);
  else s.assign(bytes);
  v.emplace<std::string>(std::move(s));
}

void assign_blob(SqlValue& out, const void* data, int n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  auto& v = out.variant();
  if (auto* b = std::get_if<qn_core::exec::Blob>(&v)) {
    b->assign(p, p + (p != nullptr ? n : 0));
    return;
  }
  v.emplace<qn_core::exec::Blob>(p, p + (p != nullptr ? n : 0));
}

// Both sources share the shape: a type, then the typed read; text before its byte count.
template <class Src>
bool read(Src src, SqlValue& out, bool lossy) {
  switch (src.type()) {
    case SQLITE_INTEGER: out.variant().emplace<std::int64_t>(src.int64()); return true;
    case SQLITE_FLOAT: out.variant().emplace<double>(src.real()); return true;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(src.text());
      const std::string_view bytes(p != nullptr ? p : "", p != nullptr ? static_cast<std::size_t>(src.bytes()) : 0);
      if (!lossy && !is_valid_utf8(bytes)) return false;
      assign_text(out, bytes, lossy);
      return true;
    }
    case SQLITE_BLOB: {
      const void* p = src.blob();
      assign_blob(out, p, src.bytes());
      return true;
    }
    default: out.variant().emplace<qn_core::exec::Null>(); return true;
  }
}

struct ColumnSrc {
  sqlite3_stmt* s;
  int i;
  int type() const { return sqlite3_column_type(s, i); }
  std::int64_t int64() const { return sqlite3_column_int64(s, i); }
  double real() const { return sqlite3_column_double(s, i); }
  const unsigned char* text() const { return sqlite3_column_text(s, i); }
  const void* blob() const { return sqlite3_column_blob(s, i); }
  int bytes() const { return sqlite3_column_bytes(s, i); }
};

struct ValueSrc {
  sqlite3_value* v;
  int type() const { return sqlite3_value_type(v); }
  std::int64_t int64() const { return sqlite3_value_int64(v); }
  double real() const { return sqlite3_value_double(v); }
  const unsigned char* text() const { return sqlite3_value_text(v); }
  const void* blob() const { return sqlite3_value_blob(v); }
  int bytes() const { return sqlite3_value_bytes(v); }
};

}  // namespace

void read_column(sqlite3_stmt* stmt, int column, SqlValue& out) { read(ColumnSrc{stmt, column}, out, true); }
void read_value(sqlite3_value* value, SqlValue& out) { read(ValueSrc{value}, out, true); }
bool read_value_strict(sqlite3_value* value, SqlValue& out) { return read(ValueSrc{value}, out, false); }

void set_result(sqlite3_context* ctx, const SqlValue& v) {
  switch (v.kind()) {
    case SqlValue::Kind::Integer: sqlite3_result_int64(ctx, *v.as_integer()); return;
    case SqlValue::Kind::Real: sqlite3_result_double(ctx, *v.as_real()); return;
    case SqlValue::Kind::Text: {
      const std::string& s = *v.as_text();
      sqlite3_result_text64(ctx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      return;
    }
    case SqlValue::Kind::Blob: {
      const auto& b = *v.as_blob();
      if (b.empty()) sqlite3_result_zeroblob(ctx, 0);
      else sqlite3_result_blob64(ctx, b.data(), b.size(), SQLITE_TRANSIENT);
      return;
    }
    case SqlValue::Kind::Null:
    case SqlValue::Kind::IntArray:
    case SqlValue::Kind::ValueArray: sqlite3_result_null(ctx); return;
  }
}

}  // namespace convert

// ---- capabilities ----

Capabilities capabilities_from_options(std::span<const std::string> compile_options) {
  Capabilities caps;
  caps.separate_readers = true;
  caps.functions = true;
  caps.vtab = true;
  for (const auto& opt : compile_options) {
    if (opt == "ENABLE_STAT4") caps.stat4 = true;
    if (opt == "ENABLE_FTS5") caps.fts5 = true;
  }
  return caps;
}

bool names_shared_file(std::string_view path) {
  if (path.empty() || path == ":memory:") return false;
  if (!path.starts_with("file:")) return true;
  const auto q = path.find_first_of("?#");
  const std::string_view file = path.substr(5, q == std::string_view::npos ? std::string_view::npos : q - 5);
  if (file == ":memory:") return false;
  if (q == std::string_view::npos || path[q] != '?') return !file.empty();
  // Query parameters up to an optional fragment; SQLite honours the last `mode` given.
  std::string_view query = path.substr(q + 1);
  query = query.substr(0, query.find('#'));
  bool memory = false;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    if (item.starts_with("mode=")) memory = item == "mode=memory";
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return !memory && !file.empty();
}

// ---- statement cache ----

void FinalizeStmt::operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }

StatementCache::Lease::Lease(Lease&& o) noexcept
    : cache_(std::exchange(o.cache_, nullptr)), held_(std::move(o.held_)), slot_(std::move(o.slot_)) {}

StatementCache::Lease::~Lease() {
  if (cache_ == nullptr || held_.empty()) return;
  sqlite3_stmt* s = held_.front().stmt.get();
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  cache_->give_back(*this);
}

Result<StatementCache::Lease> StatementCache::acquire(sqlite3* db, std::string_view sql) {
  Lease lease(this);
  if (auto it = index_.find(sql); it != index_.end()) {
    lease.slot_ = index_.extract(it);
    lease.held_.splice(lease.held_.begin(), lru_, lease.slot_.mapped());
    return lease;
  }
  if (has_nul(sql)) return fail(binding_err("the SQL text holds a NUL byte"));
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return fail(binding_err("the SQL text is too long"));
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, &tail);
  StmtPtr stmt(raw);
  if (rc != SQLITE_OK) return fail(map_err(db, rc));
  if (!stmt) return fail(binding_err("the SQL text holds no statement"));
  // Running only the first of several statements would silently drop the rest.
  if (tail != nullptr && !blank_tail(db, sql.substr(static_cast<std::size_t>(tail - sql.data()))))
    return fail(binding_err("the SQL text holds more than one statement"));
  lease.held_.push_back(Entry{std::string(sql), std::move(stmt), {}});
  return lease;
}

void StatementCache::give_back(Lease& lease) {
  Entry& entry = lease.held_.front();
  if (index_.contains(entry.sql)) {
    lease.held_.clear();  // a nested run of the same text put its twin back first
    return;
  }
  lru_.splice(lru_.begin(), lease.held_);
  const auto it = lru_.begin();
  if (lease.slot_) {
    lease.slot_.key() = it->sql;
    lease.slot_.mapped() = it;
    index_.insert(std::move(lease.slot_));
  } else {
    index_.emplace(it->sql, it);
  }
  while (lru_.size() > capacity_) {
    index_.erase(lru_.back().sql);
    lru_.pop_back();
  }
}

void StatementCache::clear() {
  index_.clear();
  lru_.clear();
}

// ---- executor ----

void SqliteExec::CloseDb::operator()(sqlite3* db) const noexcept {
  if (owning) sqlite3_close_v2(db);
}

SqliteExec::SqliteExec(sqlite3* db, bool owning, std::shared_ptr<ErrorSlot> slot, Capabilities caps)
    : db_(db, CloseDb{owning}), slot_(std::move(slot)), caps_(caps) {}

SqliteExec::~SqliteExec() {
  // Statements prepared by table-function bodies live on this handle too: finalise them
  // before it closes.
  for (auto& bound : bound_) {
    std::lock_guard lock(bound->mu);
    if (bound->exec) bound->exec->cache_.clear();
  }
  cache_.clear();
}

Result<std::unique_ptr<SqliteExec>> SqliteExec::open(std::string_view path, Mode mode,
                                                     std::chrono::milliseconds busy_timeout, Capabilities caps) {
  if (has_nul(path)) return fail(binding_err("the database path holds a NUL byte"));
  const std::string cpath(path);
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  flags |= mode == Mode::Writer ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(cpath.c_str(), &raw, flags, nullptr);
  std::unique_ptr<sqlite3, CloseDb> db(raw, CloseDb{true});
  if (rc != SQLITE_OK) return fail(map_err(db.get(), rc));
  sqlite3_busy_timeout(db.get(), 5000);
  sqlite3_busy_timeout(db.get(), busy_ms(busy_timeout));
  QN_TRY(table_fn::register_rarray(db.get()));
  QN_TRY(register_concat(db.get()));
  sqlite3_progress_handler(db.get(), kProgressSteps, on_progress, nullptr);
  // With STAT4 samples, SQLite re-prepares a statement whenever a new value is bound to a
  // parameter compared with an indexed column, and the hot statements (term lookups, the reuse
  // check, the read primitives) would spend most of their time re-planning. Every statement
  // here passes its values as parameters, and their plans chosen without the values read the
  // same indexes, or the covering live index where a value-specific plan picked a history one.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
  if (mode == Mode::Writer) {
    // A write transaction's working set (the statement indexes it touches) stays in memory
    // until commit instead of being spilled to the log and read back. Readers keep SQLite's
    // default: a reader's cache is dropped whenever another connection committed, and
    // dropping a large one slows every short read transaction.
    const std::string cache = "PRAGMA cache_size = -" + std::to_string(kWriterCacheKib);
    if (const int crc = sqlite3_exec(db.get(), cache.c_str(), nullptr, nullptr, nullptr); crc != SQLITE_OK)
      return fail(map_err(db.get(), crc));
    // SQLite names no file for in-memory and private temporary databases, whatever the path
    // looked like.
    const char* file = sqlite3_db_filename(db.get(), "main");
    if (!names_shared_file(path) || file == nullptr || *file == '\0') caps.separate_readers = false;
    // A log restarted after a large transaction is cut back to the usual size.
    const std::string limit = "PRAGMA journal_size_limit = " + std::to_string(kWalRestartBytes);
    if (const int lrc = sqlite3_exec(db.get(), limit.c_str(), nullptr, nullptr, nullptr); lrc != SQLITE_OK)
      return fail(map_err(db.get(), lrc));
  }
  std::unique_ptr<SqliteExec> exec(new SqliteExec(db.release(), true, std::make_shared<ErrorSlot>(), caps));
  exec->busy_ms_ = busy_ms(busy_timeout);
  if (mode == Mode::Writer) {
    const auto page = exec->query_i64("PRAGMA page_size", Params{});
    const std::int64_t page_bytes = page && *page && **page > 0 ? **page : 4096;
    exec->wal_restart_pages_ = int(kWalRestartBytes / page_bytes);
    exec->wal_next_restart_ = exec->wal_restart_pages_;
    exec->wal_hold_pages_ = int(kWalHoldBytes / page_bytes);
    // Replaces SQLite's automatic checkpoint, which on_wal_commit takes over.
    sqlite3_wal_hook(exec->db_.get(), on_wal_commit, exec.get());
  } else if (names_shared_file(path)) {
    if (const char* file = sqlite3_db_filename(exec->db_.get(), "main"); file != nullptr && *file != '\0')
      exec->wal_path_ = sqlite3_filename_wal(file);
  }
  return exec;
}

namespace {

// The busy handler while a commit rewinds the log: the readers it waits for hold their locks
// for milliseconds with short gaps between, which SQLite's own handler, sleeping ever longer,
// mostly misses.
int wait_briefly(void* deadline, int) {
  if (std::chrono::steady_clock::now() >= *static_cast<std::chrono::steady_clock::time_point*>(deadline)) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(100));
  return 1;
}

}  // namespace

int SqliteExec::on_wal_commit(void* self, sqlite3*, const char*, int pages) {
  static_cast<SqliteExec*>(self)->wal_due_pages_ = pages;
  return SQLITE_OK;
}

void SqliteExec::checkpoint_due() {
  const int pages = std::exchange(wal_due_pages_, -1);
  if (pages < 0) return;
  sqlite3* db = db_.get();
  if (pages < wal_restart_pages_) wal_next_restart_ = wal_restart_pages_;
  // Past kWalHoldBytes the readers hold back: every write tries to restart the log, and a
  // restart truncates the file, which tells the readers that it happened.
  const bool held = pages >= wal_hold_pages_;
  // Copies back what no reader needs, without holding up the other writers. Not while the
  // readers hold back: one checkpoint runs at a time, and the passive ones of the writers of
  // several processes, one after the other, would leave no moment for the restart.
  if (pages >= kAutoCheckpointPages && !held)
    (void)sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (pages < wal_next_restart_ && !held) return;
  // Copies the rest back, waiting briefly for the readers of older states to finish (new
  // readers then read the database file alone), so that this write fills the log from its
  // beginning again. The other writers wait meanwhile.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(kWalRestartWaitMs, busy_ms_));
  sqlite3_busy_handler(db, wait_briefly, &deadline);
  int logged = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db, "main", held ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_RESTART,
                                           &logged, nullptr);
  sqlite3_busy_timeout(db, busy_ms_);
  // Held back by a long read: try again once the log has grown by a further quarter. When
  // another connection was checkpointing, nothing was tried: the next write tries again.
  if (rc != SQLITE_OK && logged >= 0) wal_next_restart_ = pages + wal_restart_pages_ / 4;
}

std::unique_ptr<SqliteExec> SqliteExec::borrowed() const {
  return std::unique_ptr<SqliteExec>(new SqliteExec(db_.get(), false, slot_, caps_));
}

void SqliteExec::empty_slot() {
  std::lock_guard lock(slot_->mu);
  slot_->error.reset();
}

Error SqliteExec::slot_error(int rc) {
  {
    std::lock_guard lock(slot_->mu);
    if (slot_->error) {
      Error e = std::move(*slot_->error);
      slot_->error.reset();
      return e;
    }
  }
  return map_err(db_.get(), rc);
}

Result<std::uint64_t> SqliteExec::execute(std::string_view sql, const Params& params) {
  empty_slot();
  auto lease = cache_.acquire(db_.get(), sql);
  if (!lease) return fail(std::move(lease).error());
  sqlite3_stmt* stmt = lease->stmt();
  QN_TRY(bind(db_.get(), stmt, params));
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(slot_error(rc));
  }
  return static_cast<std::uint64_t>(sqlite3_changes64(db_.get()));
}

Result<void> SqliteExec::query(std::string_view sql, const Params& params, RowFn on_row) {
  empty_slot();
  auto lease = cache_.acquire(db_.get(), sql);
  if (!lease) return fail(std::move(lease).error());
  sqlite3_stmt* stmt = lease->stmt();
  QN_TRY(bind(db_.get(), stmt, params));
  std::vector<SqlValue>& row = lease->row();
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return fail(slot_error(rc));
    if (qn_core::interrupt::poll()) return fail(qn_core::interrupt::interrupted());
    // Counted per row: a schema change may re-prepare the statement between runs.
    const int n = sqlite3_column_count(stmt);
    row.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) convert::read_column(stmt, i, row[static_cast<std::size_t>(i)]);
    QN_TRY(on_row(Row(row)));
  }
}

Result<void> SqliteExec::query_ints(std::string_view sql, const Params& params, qn_core::exec::IntRowFn on_row) {
  empty_slot();
  auto lease = cache_.acquire(db_.get(), sql);
  if (!lease) return fail(std::move(lease).error());
  sqlite3_stmt* stmt = lease->stmt();
  QN_TRY(bind(db_.get(), stmt, params));
  std::int64_t small[8];
  std::vector<std::int64_t> large;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return fail(slot_error(rc));
    if (qn_core::interrupt::poll()) return fail(qn_core::interrupt::interrupted());
    const auto n = static_cast<std::size_t>(sqlite3_column_count(stmt));
    std::int64_t* cells = small;
    if (n > std::size(small)) {
      large.resize(n);
      cells = large.data();
    }
    bool all_int = true;
    for (std::size_t i = 0; i < n && all_int; ++i) {
      // One column fetch per cell; the value's own accessors take no lock.
      sqlite3_value* v = sqlite3_column_value(stmt, static_cast<int>(i));
      all_int = sqlite3_value_type(v) == SQLITE_INTEGER;
      cells[i] = all_int ? sqlite3_value_int64(v) : 0;
    }
    if (all_int) QN_TRY(on_row(std::span<const std::int64_t>(cells, n)));
  }
}

Result<void> SqliteExec::execute_batch(std::string_view sql) {
  if (has_nul(sql)) return fail(binding_err("the SQL text holds a NUL byte"));
  const std::string text(sql);
  const int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(map_err(db_.get(), rc));
  return {};
}

// Every read opens and closes a transaction of its own: the control statements are kept
// prepared in the cache rather than parsed on every call.
Result<void> SqliteExec::control(std::string_view sql) {
  auto lease = cache_.acquire(db_.get(), sql);
  if (!lease) return fail(std::move(lease).error());
  const int rc = sqlite3_step(lease->stmt());
  if (rc != SQLITE_DONE) return fail(map_err(db_.get(), rc));
  return {};
}

// SQLite's busy handler sleeps ever longer between tries (up to 100 ms), so a writer that has
// waited a while loses the lock to each writer that started waiting after it and may find it
// taken still when its whole timeout is spent, though every holder keeps it for milliseconds.
// Tries in short slices instead, until the timeout has passed in total, which also covers the
// cases where SQLite reports the database locked without waiting at all. Between slices the
// caller may stop the wait, which would otherwise last the whole timeout.
Result<void> SqliteExec::begin_immediate() {
  checkpoint_due();
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(busy_ms_);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
    sqlite3_busy_timeout(db_.get(), int(std::clamp<std::int64_t>(left, 0, kBusySliceMs)));
    auto begun = control("BEGIN IMMEDIATE");
    const bool waiting = !begun && left > 0 && qn_core::error::is_busy(begun.error());
    if (!waiting || qn_core::interrupt::poll_now()) {
      sqlite3_busy_timeout(db_.get(), busy_ms_);
      if (waiting) return fail(qn_core::interrupt::interrupted());
      return begun;
    }
  }
}
Result<void> SqliteExec::begin_read() {
  hold_for_log_restart();
  return control("BEGIN DEFERRED");
}

void SqliteExec::hold_for_log_restart() {
  if (wal_path_.empty()) return;
  auto log_size = [&] {
    std::error_code ec;
    const auto size = std::filesystem::file_size(wal_path_, ec);
    return ec ? std::int64_t{0} : static_cast<std::int64_t>(size);
  };
  std::int64_t size = log_size();
  if (size < kWalHoldBytes) {
    wal_held_for_ = -1;
    return;
  }
  // A log this large that no commit changes has no writer left to restart it.
  if (size == wal_held_for_) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReaderHoldMs);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    if (log_size() < kWalHoldBytes) return;
  }
  wal_held_for_ = log_size();
}

Result<void> SqliteExec::copy_into(std::string_view path) {
  if (has_nul(path)) return fail(binding_err("the target path holds a NUL byte"));
  const std::string cpath(path);
  sqlite3* raw = nullptr;
  // Never created here: the caller made the file under a name no other copy can take, and
  // removes it when the copy fails.
  const int opened =
      sqlite3_open_v2(cpath.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
  std::unique_ptr<sqlite3, CloseDb> target(raw, CloseDb{true});
  if (opened != SQLITE_OK) return fail(map_err(target.get(), opened));
  sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", db_.get(), "main");
  if (backup == nullptr) return fail(map_err(target.get(), sqlite3_errcode(target.get())));
  // Inside the caller's read transaction every step reads the same snapshot, so the copy may
  // go in short steps, between which the caller may stop it.
  int rc = SQLITE_OK;
  bool stopped = false;
  while (rc == SQLITE_OK) {
    rc = sqlite3_backup_step(backup, kCopyStepPages);
    if (rc == SQLITE_OK && qn_core::interrupt::poll_now()) stopped = true;
    if (stopped) break;
  }
  const int finished = sqlite3_backup_finish(backup);
  if (stopped) return fail(qn_core::interrupt::interrupted());
  if (rc != SQLITE_DONE) return fail(map_err(target.get(), rc));
  if (finished != SQLITE_OK) return fail(map_err(target.get(), finished));
  return {};
}

std::optional<std::uint64_t> SqliteExec::content_stamp() {
  sqlite3* db = db_.get();
  if (sqlite3_get_autocommit(db)) return std::nullopt;
  if (sqlite3_txn_state(db, "main") == SQLITE_TXN_NONE) {
    auto lease = cache_.acquire(db, "PRAGMA data_version");
    if (!lease) return std::nullopt;
    const int rc = sqlite3_step(lease->stmt());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::nullopt;
  }
  if (sqlite3_txn_state(db, "main") != SQLITE_TXN_READ) return std::nullopt;
  unsigned int version = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) return std::nullopt;
  return version;
}
Result<void> SqliteExec::commit() { return control("COMMIT"); }
Result<void> SqliteExec::rollback() { return control("ROLLBACK"); }
// A name is an identifier between double quotes; an inner double quote is doubled, so no
// name can end the identifier early and add SQL of its own.
Result<void> SqliteExec::savepoint(std::string_view name) {
  return execute_batch("SAVEPOINT " + table_fn::quote(name));
}
Result<void> SqliteExec::rollback_to(std::string_view name) {
  return execute_batch("ROLLBACK TO " + table_fn::quote(name));
}
Result<void> SqliteExec::release(std::string_view name) {
  return execute_batch("RELEASE " + table_fn::quote(name));
}

qn_core::exec::HostRegistry* SqliteExec::registry() {
  return caps_.functions || caps_.vtab ? this : nullptr;
}

Result<void> SqliteExec::register_scalar(qn_core::exec::ScalarFunction f) {
  if (has_nul(f.name)) return fail(binding_err("the function name holds a NUL byte"));
  if (!f.func || !*f.func) return fail(binding_err(fmt::format("function {} has no body", f.name)));
  const std::string name = f.name;
  const int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS : 0);
  const int n_args = f.n_args;
  auto* data = new ScalarData{std::move(f), {}};
  // SQLite owns `data` from here, failure included.
  const int rc = sqlite3_create_function_v2(db_.get(), name.c_str(), n_args, flags, data, call_scalar, nullptr,
                                            nullptr, destroy<ScalarData>);
  if (rc != SQLITE_OK) return fail(map_err(db_.get(), rc));
  return {};
}

Result<void> SqliteExec::register_aggregate(qn_core::exec::AggregateFunction f) {
  if (has_nul(f.name)) return fail(binding_err("the function name holds a NUL byte"));
  if (!f.factory || !*f.factory) return fail(binding_err(fmt::format("aggregate {} has no state factory", f.name)));
  const std::string name = f.name;
  const int n_args = f.n_args;
  auto* data = new AggData{std::move(f), {}};
  const int rc = sqlite3_create_function_v2(db_.get(), name.c_str(), n_args,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, data, nullptr,
                                            agg_step, agg_final, destroy<AggData>);
  if (rc != SQLITE_OK) return fail(map_err(db_.get(), rc));
  return {};
}

Result<void> SqliteExec::register_table(qn_core::exec::TableFunction f) {
  return table_fn::register_plain(db_.get(), std::move(f));
}

Result<void> SqliteExec::register_conn_table(qn_core::exec::ConnTableFunction f) {
  auto bound = std::make_shared<BoundExec>();
  bound->exec = borrowed();
  bound_.push_back(bound);
  return table_fn::register_conn(db_.get(), std::move(f), std::move(bound), slot_);
}

// ---- host ----

SqliteHost::SqliteHost() : caps_(capabilities_from_options(compile_options())) {}

Result<std::unique_ptr<qn_core::Executor>> SqliteHost::open_writer(std::string_view path,
                                                                   std::chrono::milliseconds busy_timeout) {
  auto e = SqliteExec::open(path, SqliteExec::Mode::Writer, busy_timeout, caps_);
  if (!e) return fail(std::move(e).error());
  return std::unique_ptr<qn_core::Executor>(std::move(*e));
}

Result<std::unique_ptr<qn_core::Executor>> SqliteHost::open_reader(std::string_view path,
                                                                   std::chrono::milliseconds busy_timeout) {
  auto e = SqliteExec::open(path, SqliteExec::Mode::Reader, busy_timeout, caps_);
  if (!e) return fail(std::move(e).error());
  return std::unique_ptr<qn_core::Executor>(std::move(*e));
}

}  // namespace qn_sqlite
