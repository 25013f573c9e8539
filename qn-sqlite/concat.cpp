#include "qn-sqlite/concat.h"

#include <sqlite3.h>

#include <cstring>
#include <new>
#include <utility>

#include "qn-sqlite/error.h"

namespace qn_sqlite {
namespace {

constexpr const char* kPartType = "qn_concat";

// The text built so far by a chain of calls: a buffer from sqlite3_malloc, so that the closing
// call hands it to SQLite as its result without a copy.
struct Part {
  char* data = nullptr;
  sqlite3_uint64 size = 0;
  sqlite3_uint64 capacity = 0;

  Part() = default;
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;
  ~Part() { sqlite3_free(data); }

  void take(Part& from) {
    std::swap(data, from.data);
    std::swap(size, from.size);
    std::swap(capacity, from.capacity);
  }
};

void drop_part(void* p) { delete static_cast<Part*>(p); }

// Appends the texts of `argv` to the text a previous link of the chain passes as the first
// argument (if any) and sets the result: the text, or as `part` the pointer to the text so far.
// A NULL argument gives NULL, as in `||`; the length is checked before anything is copied.
void concat(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool part) {
  Part text;
  int first = 0;
  if (argc > 0) {
    if (auto* prev = static_cast<Part*>(sqlite3_value_pointer(argv[0], kPartType))) {
      text.take(*prev);
      first = 1;
    }
  }
  sqlite3_uint64 total = text.size;
  for (int i = first; i < argc; ++i) {
    const int type = sqlite3_value_type(argv[i]);
    if (type == SQLITE_NULL) return sqlite3_result_null(ctx);
    // The text first, then its length: reading the text turns a number into its text form.
    if (sqlite3_value_text(argv[i]) == nullptr && !(type == SQLITE_BLOB && sqlite3_value_bytes(argv[i]) == 0))
      return sqlite3_result_error_nomem(ctx);
    total += static_cast<sqlite3_uint64>(sqlite3_value_bytes(argv[i]));
  }
  const int limit = sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1);
  if (total > static_cast<sqlite3_uint64>(limit)) return sqlite3_result_error_toobig(ctx);
  // Room for the terminating NUL too, which SQLite would otherwise add by copying the text.
  if (text.capacity < total + 1) {
    auto* grown = static_cast<char*>(sqlite3_realloc64(text.data, total + 1));
    if (grown == nullptr) return sqlite3_result_error_nomem(ctx);
    text.data = grown;
    text.capacity = total + 1;
  }
  for (int i = first; i < argc; ++i) {
    const int n = sqlite3_value_bytes(argv[i]);
    if (n > 0) std::memcpy(text.data + text.size, sqlite3_value_text(argv[i]), static_cast<std::size_t>(n));
    text.size += static_cast<sqlite3_uint64>(n);
  }
  text.data[text.size] = '\0';
  if (part) {
    auto* out = new (std::nothrow) Part;
    if (out == nullptr) return sqlite3_result_error_nomem(ctx);
    out->take(text);
    return sqlite3_result_pointer(ctx, out, kPartType, drop_part);
  }
  char* data = std::exchange(text.data, nullptr);
  sqlite3_result_text64(ctx, data, text.size, sqlite3_free, SQLITE_UTF8_ZT);
}

// The sum of the lengths in bytes of a CONCAT's arguments, read without their texts, so that a
// result past the limit is refused before any argument's text is read. NULL when one is NULL:
// the CONCAT is NULL then, however long the others are.
void concat_len(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  sqlite3_uint64 total = 0;
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const sqlite3_int64 n = sqlite3_value_int64(argv[i]);
    if (n > 0) total += static_cast<sqlite3_uint64>(n);
  }
  const int limit = sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1);
  if (total > static_cast<sqlite3_uint64>(limit)) return sqlite3_result_error_toobig(ctx);
  sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(total));
}

void concat_text(sqlite3_context* ctx, int argc, sqlite3_value** argv) { concat(ctx, argc, argv, false); }
void concat_part(sqlite3_context* ctx, int argc, sqlite3_value** argv) { concat(ctx, argc, argv, true); }

}  // namespace

Result<void> register_concat(sqlite3* db) {
  // A part is never deterministic: SQLite must not compute it once for several uses, since the
  // call it feeds takes its text away.
  int rc = sqlite3_create_function_v2(db, "qn_concat_part", -1,
                                      SQLITE_UTF8 | SQLITE_INNOCUOUS | SQLITE_SUBTYPE | SQLITE_RESULT_SUBTYPE,
                                      nullptr, concat_part, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "qn_concat", -1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS | SQLITE_SUBTYPE, nullptr,
                                    concat_text, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "qn_concat_len", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                    nullptr, concat_len, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return qn_core::fail(map_err(db, rc));
  return {};
}

}  // namespace qn_sqlite
