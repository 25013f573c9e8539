/*
 * Splits the text at each ";", trims each piece, strips an optional qn namespace prefix, and sets
 * either the transaction-time choice (now, history, or asOf with a transaction number or an
 * instant) or the valid-time instant. A second piece of either kind, an unknown or empty piece, or
 * an unparsable number or instant rejects the whole text with one message.
 */
#include "qn-exec/path/view.h"

#include <charconv>
#include <optional>

#include "qn-core/value.h"
#include "qn-core/vocab.h"
#include "qn-ir/unicode.h"

namespace qn_exec::path::view {

namespace {

// Empty text is not a number, so "asOf/" alone goes to the instant parser and fails there.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::expected<qn_ir::view::View, std::string> parse_view(std::string_view text) {
  auto malformed = [&] { return std::unexpected("malformed view `" + std::string(text) + "`"); };
  qn_ir::view::View out;
  bool have_tx = false;
  bool have_valid = false;
  std::size_t start = 0;
  while (true) {
    auto semi = text.find(';', start);
    auto len = semi == std::string_view::npos ? std::string_view::npos : semi - start;
    std::string_view piece = qn_ir::unicode::trim(text.substr(start, len));
    if (piece.starts_with(qn_core::vocab::kQn)) piece.remove_prefix(qn_core::vocab::kQn.size());
    if (piece == "now" || piece == "history") {
      if (have_tx) return malformed();
      have_tx = true;
      if (piece == "now") out.tx = qn_ir::view::Now{};
      else out.tx = qn_ir::view::History{};
    } else if (piece.starts_with("asOf/")) {
      if (have_tx) return malformed();
      have_tx = true;
      auto rest = piece.substr(5);
      // Only an all-digit rest is a transaction number: "asOf/42" gives AsOfTx{42}, while any rest
      // with a "-" or ":" is read as an instant.
      if (all_digits(rest)) {
        std::uint64_t n = 0;
        auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
        // A digit run too large for 64 bits makes from_chars report out of range, so the text is
        // rejected rather than wrapped.
        if (ec != std::errc() || ptr != rest.data() + rest.size()) return malformed();
        out.tx = qn_ir::view::AsOf{qn_ir::view::AsOfTx{n}};
      } else {
        auto ms = qn_core::value::parse_instant(rest);
        if (!ms) return malformed();
        out.tx = qn_ir::view::AsOf{qn_ir::view::AsOfInstant{*ms}};
      }
    } else if (piece.starts_with("validAt/")) {
      if (have_valid) return malformed();
      have_valid = true;
      auto ms = qn_core::value::parse_instant(piece.substr(8));
      if (!ms) return malformed();
      out.valid_at = *ms;
    } else {
      return malformed();  // an empty piece included
    }
    // A trailing ";" leaves an empty final piece, which is rejected on the next turn.
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

}  // namespace qn_exec::path::view
