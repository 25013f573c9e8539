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

// The `x.key` reads of the MATCH's own WHERE and of the clauses after it, up to the first
// clause that writes (a write empties the property cache, so nothing read before it would
// serve a read after it).
std::vector<PropRead> reads_after(const ast::Clause::Match& m, std::span<const ast::Clause> rest);

// The folds of `reads` for the elements `plan` binds: for each read of a new node or
// relationship variable under `view` that `prop_values` would answer with a query, at most a
// few per MATCH. Empty when the match is not anchored (by a property, an identity, a lookup or
// the incoming rows): an unanchored match may repeat an element over many rows, where the
// per-node reads of `prop_values` cost less than a join on every row.
Result<std::vector<Fold>> plan(Exec& x, const pattern::Plan& plan, const std::vector<PropRead>& reads,
                               const std::vector<ast::PatternPart>& parts, bool used_lookup,
                               const qn_ir::view::View& view);

// `op` with the left joins of `folds` and their volatile columns.
qn_ir::Op with_folds(qn_ir::Op op, const std::vector<Fold>& folds, const qn_ir::view::View& view);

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
