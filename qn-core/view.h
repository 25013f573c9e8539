#pragma once

// Time views: which statements a read sees. Transaction time selects a state of the database
// (now, as of a transaction or an instant, or every version); valid time optionally keeps only
// the statements whose interval [v_from, v_to) holds at one instant.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qn-core/exec.h"

namespace qn_core::view {

// Statements added in transaction `t` or earlier and not retracted by then.
struct AsOfTx {
  std::int64_t t;
  friend bool operator==(const AsOfTx&, const AsOfTx&) = default;
};
// As AsOfTx, for the last transaction whose instant is at or before `ms` (0 when none is).
struct AsOfInstant {
  std::int64_t ms;
  friend bool operator==(const AsOfInstant&, const AsOfInstant&) = default;
};
// Statements not retracted.
struct Now {
  friend bool operator==(const Now&, const Now&) = default;
};
// Every statement ever stored.
struct History {
  friend bool operator==(const History&, const History&) = default;
};

struct TimeView {
  using Kind = std::variant<AsOfTx, AsOfInstant, Now, History>;
  Kind kind = Now{};
  std::optional<std::int64_t> valid_at;

  static TimeView now(std::optional<std::int64_t> valid_at = std::nullopt) { return {Now{}, valid_at}; }
  static TimeView history(std::optional<std::int64_t> valid_at = std::nullopt) { return {History{}, valid_at}; }
  static TimeView as_of_tx(std::int64_t t, std::optional<std::int64_t> valid_at = std::nullopt) {
    return {AsOfTx{t}, valid_at};
  }
  static TimeView as_of_instant(std::int64_t ms, std::optional<std::int64_t> valid_at = std::nullopt) {
    return {AsOfInstant{ms}, valid_at};
  }

  friend bool operator==(const TimeView&, const TimeView&) = default;
};

// The conditions under which a row of `triple` aliased `alias` is visible in `view`, joined
// with " AND "; empty when every row is (history without a valid-time instant). The values
// the text refers to are appended to `params`, so the text depends only on the view's shape:
// for `AsOfTx` 5 valid at 1000 over alias a and empty params,
//   a.t_add <= ?1 AND (a.t_ret IS NULL OR a.t_ret > ?1)
//   AND (a.v_from IS NULL OR a.v_from <= ?2) AND (a.v_to IS NULL OR a.v_to > ?2)
std::string scan_predicates(const TimeView& view, std::string_view alias, exec::Params& params);

}  // namespace qn_core::view

namespace qn_core {
using view::TimeView;
}  // namespace qn_core
