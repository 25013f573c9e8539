#pragma once

// What a query returns: the output variables and the decoded rows.

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "qn-core/value.h"
#include "qn-ir/var.h"

namespace qn_exec::result {

// One decoded cell: a value, or a list of cells (an absent entry is an unbound element).
// A path cell arrives as a string value holding the path text.
class ResultValue {
 public:
  using List = std::vector<std::optional<ResultValue>>;
  using Variant = std::variant<qn_core::Value, List>;

  ResultValue(qn_core::Value v) : v_(std::move(v)) {}  // NOLINT: implicit from a value
  static ResultValue list(List items) { return ResultValue(Variant(std::in_place_index<1>, std::move(items))); }

  bool is_list() const { return v_.index() == 1; }
  const qn_core::Value* as_value() const { return std::get_if<0>(&v_); }
  qn_core::Value* as_value() { return std::get_if<0>(&v_); }
  const List* as_list() const { return std::get_if<1>(&v_); }
  const Variant& variant() const { return v_; }

  friend bool operator==(const ResultValue&, const ResultValue&) = default;

 private:
  explicit ResultValue(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

using ResultRow = std::vector<std::optional<ResultValue>>;

// `rows` holds one entry per output variable in each row, in the order of `vars`; an absent
// entry is an unbound value.
struct QueryResult {
  std::vector<qn_ir::Var> vars;
  std::vector<ResultRow> rows;
};

}  // namespace qn_exec::result
