#include "qn-core/view.h"

namespace qn_core::view {
namespace {

// Added at or before the transaction `bound` names and not retracted by then.
std::string as_of(std::string_view a, std::string_view bound) {
  std::string out;
  out.append(a).append(".t_add <= ").append(bound);
  out.append(" AND (").append(a).append(".t_ret IS NULL OR ");
  out.append(a).append(".t_ret > ").append(bound).append(")");
  return out;
}

}  // namespace

std::string scan_predicates(const TimeView& view, std::string_view alias, exec::Params& params) {
  std::string out;
  if (std::holds_alternative<Now>(view.kind)) {
    out.append(alias).append(".t_ret IS NULL");
  } else if (const auto* tx = std::get_if<AsOfTx>(&view.kind)) {
    out = as_of(alias, params.push(SqlValue::integer(tx->t)));
  } else if (const auto* at = std::get_if<AsOfInstant>(&view.kind)) {
    // Written twice with one placeholder: an uncorrelated subquery, computed once per run.
    std::string bound = "(SELECT coalesce(max(t), 0) FROM tx WHERE instant <= ";
    bound.append(params.push(SqlValue::integer(at->ms))).append(")");
    out = as_of(alias, bound);
  }
  if (view.valid_at) {
    std::string p = params.push(SqlValue::integer(*view.valid_at));
    if (!out.empty()) out.append(" AND ");
    out.append("(").append(alias).append(".v_from IS NULL OR ").append(alias).append(".v_from <= ").append(p);
    out.append(") AND (").append(alias).append(".v_to IS NULL OR ").append(alias).append(".v_to > ").append(p);
    out.append(")");
  }
  return out;
}

}  // namespace qn_core::view
