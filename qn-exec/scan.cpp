#include "qn-exec/scan.h"

#include <algorithm>
#include <limits>

#include "qn-core/value.h"
#include "qn-core/view.h"

namespace qn_exec::scan {

std::string view_text(const ResolvedView& view) {
  std::string out;
  switch (view.tx) {
    case ResolvedView::Tx::Now: out = "now"; break;
    case ResolvedView::Tx::AsOf: out = "asOf/" + std::to_string(view.as_of); break;
    case ResolvedView::Tx::History: out = "history"; break;
  }
  if (view.valid_at) out += ";validAt/" + qn_core::value::format_datetime(*view.valid_at, 0);
  return out;
}

std::vector<std::string> view_predicates(std::string_view alias, const ResolvedView& view,
                                         qn_core::exec::Params& params) {
  using qn_core::TimeView;
  TimeView tv;
  switch (view.tx) {
    case ResolvedView::Tx::Now: tv = TimeView::now(view.valid_at); break;
    case ResolvedView::Tx::AsOf: {
      // Stored transaction numbers are SQLite integers; a number past them all sees the same
      // state as the largest one, instead of wrapping to a negative number that sees nothing.
      auto t = std::min<std::uint64_t>(view.as_of, std::numeric_limits<std::int64_t>::max());
      tv = TimeView::as_of_tx(static_cast<std::int64_t>(t), view.valid_at);
      break;
    }
    case ResolvedView::Tx::History: tv = TimeView::history(view.valid_at); break;
  }
  std::string cond = qn_core::view::scan_predicates(tv, alias, params);
  if (cond.empty()) return {};
  return {std::move(cond)};
}

}  // namespace qn_exec::scan
