#pragma once

// The time view of a lookup or a path pattern: which states of the database its statements
// are read from. Transaction time selects the current state, the state as of a transaction
// or an instant, or every version; valid time optionally keeps the statements whose interval
// holds at one instant. Views are hashable because the Cypher engine keys caches on them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

namespace qn_ir::view {

// As of a transaction number.
struct AsOfTx {
  std::uint64_t tx;
  friend bool operator==(const AsOfTx&, const AsOfTx&) = default;
};
// As of an instant in milliseconds; the planner turns it into the number of the last
// transaction at or before it.
struct AsOfInstant {
  std::int64_t ms;
  friend bool operator==(const AsOfInstant&, const AsOfInstant&) = default;
};
// Variant order: Tx, Instant.
using AsOf = std::variant<AsOfTx, AsOfInstant>;

struct Now {
  friend bool operator==(const Now&, const Now&) = default;
};
struct History {
  friend bool operator==(const History&, const History&) = default;
};
// Variant order: Now, AsOf, History.
using TxView = std::variant<Now, AsOf, History>;

struct View {
  TxView tx = Now{};
  std::optional<std::int64_t> valid_at;  // milliseconds; none: no valid-time restriction

  static View now(std::optional<std::int64_t> valid_at = std::nullopt) { return {Now{}, valid_at}; }
  static View history(std::optional<std::int64_t> valid_at = std::nullopt) { return {History{}, valid_at}; }
  static View as_of_tx(std::uint64_t tx, std::optional<std::int64_t> valid_at = std::nullopt) {
    return {AsOf{AsOfTx{tx}}, valid_at};
  }
  static View as_of_instant(std::int64_t ms, std::optional<std::int64_t> valid_at = std::nullopt) {
    return {AsOf{AsOfInstant{ms}}, valid_at};
  }

  bool is_now() const { return std::holds_alternative<Now>(tx); }
  bool is_history() const { return std::holds_alternative<History>(tx); }
  const AsOf* as_of() const { return std::get_if<AsOf>(&tx); }

  // Covers the selector's variant, the AsOf variant and its number, then the presence and
  // value of valid_at.
  std::size_t hash() const;

  friend bool operator==(const View&, const View&) = default;
};

}  // namespace qn_ir::view

template <>
struct std::hash<qn_ir::view::View> {
  std::size_t operator()(const qn_ir::view::View& v) const noexcept { return v.hash(); }
};
