#pragma once

// Time views after planning, the view text that carries one through SQL to qn_path, and the
// visibility conditions of a view over an alias of the `triple` table.
//
// View text: "now", "asOf/" followed by a transaction number, or "history", then, with a
// valid-time instant, ";validAt/" and the instant as an xsd:dateTime in UTC. The reader
// (qn_exec::path::view::parse_view) accepts more than this writer produces.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qn-core/exec.h"

namespace qn_exec::scan {

// A time view in which every instant of the transaction-time selector has become a
// transaction number.
struct ResolvedView {
  enum class Tx : std::uint8_t { Now, AsOf, History };

  std::optional<std::int64_t> valid_at;  // milliseconds
  Tx tx = Tx::Now;
  std::uint64_t as_of = 0;  // the transaction number when tx is AsOf

  static ResolvedView now(std::optional<std::int64_t> valid_at = std::nullopt) {
    return {valid_at, Tx::Now, 0};
  }
  static ResolvedView history(std::optional<std::int64_t> valid_at = std::nullopt) {
    return {valid_at, Tx::History, 0};
  }
  static ResolvedView at(std::uint64_t tx, std::optional<std::int64_t> valid_at = std::nullopt) {
    return {valid_at, Tx::AsOf, tx};
  }

  friend bool operator==(const ResolvedView&, const ResolvedView&) = default;
};

std::string view_text(const ResolvedView& view);

// The SQL conditions under which a row of `alias` is visible in `view`: none (history without
// valid time) or one text. The values they use are appended to `params`.
std::vector<std::string> view_predicates(std::string_view alias, const ResolvedView& view,
                                         qn_core::exec::Params& params);

}  // namespace qn_exec::scan
