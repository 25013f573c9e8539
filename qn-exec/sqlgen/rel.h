#pragma once

// The relation form of the SQL generator: a FROM list, WHERE conjuncts and the columns that
// stand for the variables bound so far.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qn-core/id.h"
#include "qn-exec/plan/analyze.h"
#include "qn-exec/scan.h"
#include "qn-ir/var.h"

namespace qn_exec::sqlgen {

using plan::analyze::Dom;
using plan::analyze::NativeKind;

// The SQL of one bound variable.
struct Col {
  // For a statement identifier bound by a triple pattern: that row's alias and the view it was
  // scanned under, so a later pattern over the same statement can read the row directly.
  std::optional<std::pair<std::string, scan::ResolvedView>> stmt;
  std::string sql;
  Dom dom;
  bool nullable = false;  // the variable may be unbound

  friend bool operator==(const Col&, const Col&) = default;
};

// One FROM item; with `on` it is joined by LEFT JOIN on these conjuncts (empty: "1").
struct Item {
  std::string text;
  std::optional<std::vector<std::string>> on;
  friend bool operator==(const Item&, const Item&) = default;
};

// A relationship alias that must bind a statement different from the other relationships of
// its pattern part.
struct IsoPat {
  std::optional<qn_core::ObjectId> pred;
  std::string alias;
  std::uint32_t part = 0;
  bool optional = false;
  friend bool operator==(const IsoPat&, const IsoPat&) = default;
};

struct Rel {
  std::vector<Item> items;
  std::vector<std::string> conds;
  std::vector<std::pair<qn_ir::Var, Col>> cols;  // binding order; a variable at most once
  std::vector<IsoPat> isos;

  // Replaces the column of a variable where it stands, or appends the pair.
  void set(const qn_ir::Var& var, Col col);
  // The column of a variable (compared by name), or null.
  const Col* col(const qn_ir::Var& var) const;
};

}  // namespace qn_exec::sqlgen
