#pragma once

// The term dictionary: values that do not fit inline in an identifier (IRIs and the literals
// of tags STR, LANG_STR, TYPED, DOUBLE and DECIMAL) are rows of the `term` table, one row per
// distinct term, never changed or deleted. A term's identifier is its row number shifted
// left by 4 with its tag.
//
// Two sides: `TermDict` finds and creates rows for the one open write transaction, keeping the
// rows that transaction created apart until it commits, so a rollback leaves no trace in its
// cache and the row numbers are handed out again. `TermReader` decodes identifiers of
// committed terms for readers on any thread, with a least-recently-used cache.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qn-core/codec.h"
#include "qn-core/error.h"
#include "qn-core/exec.h"
#include "qn-core/id.h"
#include "qn-core/lru.h"
#include "qn-core/value.h"

namespace qn_core::term {

// What identifies a term row (the unique index `term_key`).
struct TermKey {
  id::Tag tag = id::Tag::IRI;
  std::string lex;
  std::optional<id::ObjectId> dt;  // the datatype IRI's own identifier
  std::optional<std::string> lang;  // lower-cased
  friend bool operator==(const TermKey&, const TermKey&) = default;
};

struct TermKeyHash {
  std::size_t operator()(const TermKey& k) const noexcept;
};

// One row of `term`.
struct Term {
  id::Tag tag = id::Tag::IRI;
  std::int64_t id = 0;  // the row number: the payload of the term's identifier
  std::string lex;
  std::optional<std::int64_t> dt;  // identifier of the datatype IRI
  std::optional<std::string> lang;
  std::optional<double> num;
  friend bool operator==(const Term&, const Term&) = default;

  // The key this row is found by.
  TermKey key() const;
};

// The row number of the term with `key`, or none. Uses no cache.
[[nodiscard]] Result<std::optional<std::int64_t>> sql_lookup(Executor& exec, const TermKey& key);

// Row `id`, or none when there is no such row. A stored tag of 15 fails with Unsupported, one
// of 16 or above with InvalidTerm; cells of unexpected types read as 0, "" or none.
[[nodiscard]] Result<std::optional<Term>> load_term(Executor& exec, std::int64_t id);

// The write side, owned by the store and used only by its open transaction (no lock: the
// store sits behind the writer mutex). Every operation takes the executor of that
// transaction. Committed rows are cached by key and by row number; the cache is bounded only
// at commits, where it is emptied whole once it would exceed twice the capacity.
//
// A dictionary made to hold its inserts writes a new term's row only at `write_held`, many
// rows a statement (a single-row insert into `term` costs as much again in SQLite's undo
// copies of pages); until then the row is found only through the dictionary itself, so its
// user writes the held rows before any other statement that may read `term`.
class TermDict {
 public:
  // A capacity below 16 is raised to 16.
  explicit TermDict(std::size_t capacity, bool hold_inserts = false);

  TermDict(const TermDict&) = delete;
  TermDict& operator=(const TermDict&) = delete;

  // Starts a transaction: drops pending rows and hands out row numbers from `next_term`
  // (the stored counter).
  void begin(std::int64_t next_term);
  // The row number the next inserted term gets; the transaction stores it back into `meta`.
  std::int64_t next_term() const { return next_term_; }
  std::size_t capacity() const { return capacity_; }

  // The row number of `key`: this transaction's rows, then the committed cache, then SQL.
  [[nodiscard]] Result<std::optional<std::int64_t>> lookup(Executor& exec, const TermKey& key);
  // The row number of the term, inserting the row as `next_term` when it does not exist
  // (`num` is stored only then). After a failed insert nothing is recorded.
  [[nodiscard]] Result<std::int64_t> lookup_or_insert(Executor& exec, id::Tag tag, std::string_view lex,
                                                      std::optional<id::ObjectId> dt,
                                                      std::optional<std::string_view> lang,
                                                      std::optional<double> num);
  // The key of `spec`, with its datatype IRI resolved to an identifier. With
  // `insert_datatype` the IRI's row is created when missing; without, a missing row gives
  // none (no term of that datatype can exist).
  [[nodiscard]] Result<std::optional<TermKey>> spec_key(Executor& exec, const codec::TermSpec& spec,
                                                        bool insert_datatype);
  // The identifier of `v`, creating rows as needed; inline values write nothing.
  [[nodiscard]] Result<id::ObjectId> intern(Executor& exec, const value::Value& v);
  // The identifier of `v` without writing: none when its row (or its datatype's) is missing.
  [[nodiscard]] Result<std::optional<id::ObjectId>> lookup_value(Executor& exec, const value::Value& v);
  // Row `id` (a copy), this transaction's rows included; none when there is no such row.
  [[nodiscard]] Result<std::optional<Term>> term(Executor& exec, std::int64_t id);
  // The IRI text of `id`: none unless it has tag IRI and its row is an IRI row.
  [[nodiscard]] Result<std::optional<std::string>> iri(Executor& exec, id::ObjectId id);
  // The value of `id`. Fails for tag 15, a malformed inline identifier, and with InvalidTerm
  // "unknown term id IRI:5" when the row is missing or holds another tag.
  [[nodiscard]] Result<value::Value> decode(Executor& exec, id::ObjectId id);

  // Inserts the held rows in the order they were made. Nothing is held afterwards, also after
  // a failure (the transaction is lost then anyway).
  [[nodiscard]] Result<void> write_held(Executor& exec);

  // The transaction committed: its rows join the committed cache.
  void commit();
  // The transaction rolled back: its rows are forgotten. `next_term` is left for `begin`.
  void rollback();

 private:
  using KeyMap = std::unordered_map<TermKey, std::int64_t, TermKeyHash>;
  using TermMap = std::unordered_map<std::int64_t, Term>;

  KeyMap committed_keys_;
  TermMap committed_terms_;
  KeyMap pending_keys_;
  TermMap pending_terms_;
  std::int64_t next_term_ = 1;
  std::size_t capacity_;
  bool hold_;
  std::vector<std::int64_t> held_;  // pending rows not inserted yet, in the order they were made
};

// The read side: decodes identifiers of committed terms. Shared between threads; its mutex
// is held for one cache lookup or insert, never while SQL runs, so two threads may load the
// same row at once (the second insert replaces the first with the same content).
class TermReader {
 public:
  // Caches at most max(capacity, 1) terms.
  explicit TermReader(std::size_t capacity) : cache_(capacity) {}

  TermReader(const TermReader&) = delete;
  TermReader& operator=(const TermReader&) = delete;

  // Row `id`, or none. With `use_cache` the cache is consulted and a row read is cached;
  // callers that may see uncommitted rows pass false, and the cache is then left alone.
  [[nodiscard]] Result<std::optional<Term>> term(Executor& exec, std::int64_t id, bool use_cache);
  // The value of `id`, failing as `TermDict::decode` does.
  [[nodiscard]] Result<value::Value> decode(Executor& exec, id::ObjectId id, bool use_cache);
  // The identifier of `v` without writing and without any cache: none when its row (or its
  // datatype's) does not exist.
  [[nodiscard]] static Result<std::optional<id::ObjectId>> encode(Executor& exec, const value::Value& v);

 private:
  std::mutex mu_;
  Lru<std::int64_t, Term> cache_;
};

}  // namespace qn_core::term

namespace qn_core {
using term::TermDict;
using term::TermReader;
}  // namespace qn_core
