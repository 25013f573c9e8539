#pragma once

// Result decoding: turns the cells of a generated statement into result values, each by the
// value domain (Dom) the SQL generator gave its column. Object identifiers go through the
// shared term cache; values computed in SQL are read by their native kind; JSON array texts
// become lists; the path_json of qn_path becomes the path text queries return for a path.
//
// Path text: one JSON object without white space,
//   {"nodes":["<lexical form>",...],"edges":[{"eid":"urn:quarnel:stmt:N","p":"<iri>","dir":"out"|"in"},...]}
// nodes in path order, one edge per hop.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "qn-core/error.h"
#include "qn-core/exec.h"
#include "qn-core/id.h"
#include "qn-core/lru.h"
#include "qn-core/value.h"
#include "qn-exec/plan/analyze.h"
#include "qn-exec/result.h"

namespace qn_exec::decode {

using plan::analyze::Dom;
using plan::analyze::NativeKind;
using qn_core::Executor;
using qn_core::ObjectId;
using qn_core::Result;
using qn_core::Value;
using qn_core::exec::SqlValue;
using result::ResultValue;

// Decoded terms shared by every connection and thread of a database. Holds only values read
// from committed state. The mutex is held for one lookup or one insertion: term reads and
// value construction happen outside it, so two threads missing on one identifier both read it
// and the later insertion replaces the earlier with an equal value.
class TermCache {
 public:
  // Room for max(capacity, 1) entries.
  explicit TermCache(std::size_t capacity) : lru_(capacity) {}
  TermCache(const TermCache&) = delete;
  TermCache& operator=(const TermCache&) = delete;

  // A copy of the cached value, now the most recently used.
  std::optional<Value> get(ObjectId id);
  void put(ObjectId id, Value v);
  std::size_t size();
  std::size_t capacity() const { return lru_.capacity(); }

 private:
  std::mutex mu_;
  qn_core::Lru<ObjectId, Value> lru_;
};

// The synthetic terms of one planned query (identifiers the planner gave constants missing
// from the dictionary), ascending by identifier.
using Synthetic = std::vector<std::pair<ObjectId, Value>>;

// The decoder of one query execution, on one thread. Borrows the cache and the synthetic
// terms for its life. With `in_write_tx` the query runs inside an open write transaction: terms
// it reads from the term table may be uncommitted, so they stay in this decoder and never
// enter the shared cache (which it still reads).
class Decoder {
 public:
  Decoder(TermCache& cache, const Synthetic& synthetic, bool in_write_tx)
      : cache_(cache), synthetic_(synthetic), in_write_tx_(in_write_tx) {}
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // One cell under its column's domain; none for NULL (under every domain) and for what the
  // domain reads as no value. Fails with InvalidQuery for a cell the domain does not expect
  // ("expected a term id, got Real(1.5)", ...), and with the store's errors.
  [[nodiscard]] Result<std::optional<ResultValue>> cell(Executor& exec, const SqlValue& cell, const Dom& dom);
  // As `cell`, the result assigned into `out`, whose storage it reuses, and the identifiers of
  // the last rows remembered: a row buffer that serves a whole query decodes repeated terms
  // without a lock or an allocation.
  [[nodiscard]] Result<void> cell_into(Executor& exec, const SqlValue& cell, const Dom& dom,
                                       std::optional<ResultValue>& out);
  // A JSON array text, each element decoded under `element`.
  [[nodiscard]] Result<ResultValue> list(Executor& exec, std::string_view text, const Dom& element);
  // The value of an identifier: inline ones without any lookup; then the synthetic terms, this
  // decoder's own terms, the shared cache, and last the term table. Fails with InvalidQuery
  // "unknown term id IRI:5" when there is no row or the row has another tag.
  [[nodiscard]] Result<Value> term(Executor& exec, ObjectId id);

 private:
  [[nodiscard]] Result<Value> term_at(Executor& exec, ObjectId id, bool is_datatype);
  [[nodiscard]] Result<Value> load(Executor& exec, ObjectId id, bool is_datatype);
  [[nodiscard]] Result<ResultValue> path(Executor& exec, std::string_view text, bool reversed);
  [[nodiscard]] Result<std::string> lexical(Executor& exec, ObjectId id);
  // The value of an identifier through `recent_`; valid until the next call.
  [[nodiscard]] Result<const Value*> recent_term(Executor& exec, ObjectId id);

  struct Recent {
    ObjectId id;
    Value v;
  };
  static constexpr int kRecentBits = 6;
  static constexpr std::size_t kRecent = std::size_t{1} << kRecentBits;

  std::unordered_map<ObjectId, Value> local_terms_;
  // One slot per hash of the identifier, made on first use; a miss replaces the slot.
  std::unique_ptr<std::array<std::optional<Recent>, kRecent>> recent_;
  Value scratch_;
  TermCache& cache_;
  const Synthetic& synthetic_;
  bool in_write_tx_;
};

// A cell computed in SQL, read by its native kind code (see NativeKind): none for NULL and
// blobs.
std::optional<Value> computed(const SqlValue& cell, std::uint8_t kind);

// The JSON that list cells hold: no booleans and no objects.
struct Json {
  struct Null {
    friend bool operator==(Null, Null) = default;
  };
  using Array = std::vector<Json>;
  std::variant<Null, std::int64_t, double, std::string, Array> v;
  friend bool operator==(const Json&, const Json&) = default;
};

// Reads one JSON value from a text, starting at the beginning.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : text_(text) {}
  // The value, leaving the position after it; none on any syntax error.
  std::optional<Json> value();
  std::size_t pos() const { return pos_; }

 private:
  // Nesting bound: list cells hold flat arrays, and an input-controlled recursion must end.
  static constexpr int kMaxDepth = 64;

  std::optional<Json> value_at(int depth);
  std::optional<Json> string();
  std::optional<Json> array(int depth);
  std::optional<Json> number();
  void skip_ws();
  bool hex4(std::uint32_t& out);

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The text as a JSON string literal: `"` and `\` escaped with a backslash, characters below
// U+0020 as \u00XX (lower-case hex), everything else copied.
std::string json_string(std::string_view text);
void append_json_string(std::string& out, std::string_view text);

}  // namespace qn_exec::decode
