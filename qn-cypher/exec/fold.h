#pragma once

// Property reads folded into a MATCH query. The properties that later clauses read of the
// elements a MATCH binds (`RETURN p.name`, `WHERE f.age > 3`) are read by the match query
// itself, as left joins on the elements' columns, and enter the statement's property cache
// before anything asks for them; each would otherwise cost one query of its own (or one per
// batch of nodes). The cache entries are exactly what `Exec::prop_values` would read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qn-cypher/exec/mod.h"

namespace qn_cypher::exec::fold {

// One property of one element read by the match query: the stored values of `iri` for the
// element's IR variable `subject` as the (`o`, `e`) columns of a left join (object and
// statement), and where a volatile entry may stand in for a missing stored value, that entry
// (or, when a stored value exists, anything: it is not read) in the column `vol`.
struct Fold {
  std::string subject;
  bool rel = false;  // `subject` holds a relationship's statement
  std::string iri;
  std::string o;
  std::string e;
  std::optional<std::string> vol;
  bool literals_only = true;
};

// The `x.key` reads of the MATCH's own WHERE (unless `with_where` is false) and of the clauses
// after it, up to the first clause that writes (a write empties the property cache, so nothing
// read before it would serve a read after it).
std::vector<PropRead> reads_after(const ast::Clause::Match& m, std::span<const ast::Clause> rest,
                                  bool with_where = true);

// The folds of `reads` for the elements `plan` binds: for each read of a new node or
// relationship variable under `view` that `prop_values` would answer with a query, at most a
// few per MATCH. Empty when the match is not anchored (by a property, an identity, a lookup or
// the incoming rows): an unanchored match may repeat an element over many rows, where the
// per-node reads of `prop_values` cost less than a join on every row.
// With `sorted`, the match query sorts its rows by some of the reads, which it must join on
// every row anyway, so an unanchored match folds them too.
Result<std::vector<Fold>> plan(Exec& x, const pattern::Plan& plan, const std::vector<PropRead>& reads,
                               const std::vector<ast::PatternPart>& parts, bool used_lookup,
                               const qn_ir::view::View& view, bool sorted = false);

// The window of the match's rows that the projection right after a MATCH keeps: its ORDER BY
// keys, each a property of an element the MATCH binds, and its SKIP and LIMIT. The match query
// may then sort and cut its rows itself; the projection still sorts what arrives.
struct OrderPush {
  struct Key {
    std::string name;  // the element's variable
    ast::Name key;
    bool descending = false;
  };
  std::vector<Key> keys;
  const ast::Expr* skip = nullptr;
  const ast::Expr* limit = nullptr;
  // The variables whose properties the WHERE, the items and the keys read: each must be a
  // node or a fixed-length relationship of the match, so that no read can fail.
  std::vector<std::string> bases;
};

// The grouping of the projection right after a MATCH that groups by elements of the match, or
// by properties of them, and counts rows only (`count(*)`): the match query may count the rows
// of each element (or combination of elements) itself and hand over one row for each, standing
// for its count (`Exec::row_weights`). `keys` are the elements' variables; with none, all rows
// are one group.
struct CountPush {
  std::vector<std::string> keys;
};

// The count for the MATCH `m` (its WHERE, if any, must still be decided by the match query to
// be counted there) when the clause after it is a WITH (without WHERE)
// or RETURN without DISTINCT or `*` whose items are variables, properties of variables and
// `count(*)`, and whose ORDER BY reads only its columns and `count(*)`. None otherwise.
std::optional<CountPush> count_push(const ast::Clause::Match& m, std::span<const ast::Clause> rest);

// The window for the MATCH `m` when the clause after it is a WITH or RETURN without DISTINCT or
// aggregates whose ORDER BY keys are properties of variables (or items naming them), with a
// LIMIT; when evaluating its items and `m`'s WHERE cannot fail, so that reading fewer rows
// changes no error. None otherwise.
std::optional<OrderPush> order_push(const ast::Clause::Match& m, std::span<const ast::Clause> rest);

// The match query sorted and cut for a window: `op`, the query with its folds, ordered by the
// keys' values as the projection orders them (`IrQuery::cypher_order`) and cut after `rows`
// rows. Rows whose key value the query cannot order exactly come first, so a window that
// leaves one out never misses it: an element with two statements of a key (its value is a
// list), flagged in the column `flags[i]` of key i, and a stored value that `settled` refuses.
struct Window {
  qn_ir::Op op;
  std::vector<std::string> flags;  // empty where the key's flag is no column
  std::vector<const Fold*> keys;  // the fold of each key
};
// None when a key is no fold of `folds`.
// With `first`, the IR variable of the first key's value as a range lookup binds it, the query
// sorts by it first and the flags are only read (see `pattern::Lookup::ordered`); `op` then
// holds the folds without their volatile entries, which the window adds after the cut.
std::optional<Window> window(Exec& x, qn_ir::Op op, const std::vector<Fold>& folds, const pattern::Plan& plan,
                             const OrderPush& push, std::int64_t rows, const qn_ir::view::View& view,
                             const std::string* first = nullptr);
// Whether the match query orders a key of this stored value as the projection does.
bool settled(const qn_core::Value& v);

// `op` with the left joins of `folds` and, with `entries`, their volatile columns.
qn_ir::Op with_folds(qn_ir::Op op, const std::vector<Fold>& folds, const qn_ir::view::View& view,
                     bool entries = true);

// The result rows of a folded match query, gathered per match: the left joins repeat a match
// once per combination of its properties' values; `add` hands out each match's first row
// once, and `finish` enters the values read into the property cache and says how many times
// each match occurred.
class Gather {
 public:
  // `columns`: the query's output variables in order; the first `core` of them identify a
  // match (the row index and every element).
  Gather(const std::vector<Fold>& folds, const std::vector<std::string_view>& columns, std::size_t core);
  // The row's match number, and whether the row is the match's first.
  std::pair<std::size_t, bool> add(std::span<const std::optional<qn_core::Value>> cells);
  // Enters the property lists of each match into `x`'s property cache under `view` and returns
  // how many times each match occurred in the query's rows (the rows of a match divided by
  // the combinations of its values).
  std::vector<std::size_t> finish(Exec& x, const qn_ir::view::View& view);
  // Whether every match came in one row.
  bool single_rows() const;
  // Forgets the last match, as if its rows had not been read.
  void drop_last();

 private:
  struct Slot {
    bool ok = false;  // every column of the fold is in the result
    std::size_t col_o = 0, col_e = 0, col_subject = 0;
    std::optional<std::size_t> col_vol;
  };
  struct Match {
    std::size_t rows = 0;
    // Per fold: the distinct statements read, as (statement number, object), and the
    // subject and volatile entry seen on the first row.
    std::vector<std::vector<std::pair<std::uint64_t, qn_core::Value>>> stored;
    std::vector<std::optional<qn_core::Value>> subject;
    std::vector<std::optional<qn_core::Value>> vol;
  };
  const std::vector<Fold>& folds_;
  std::vector<Slot> slots_;
  std::size_t core_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<Match> matches_;
};

}  // namespace qn_cypher::exec::fold
