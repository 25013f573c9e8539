// The aggregate functions over the rows of one group.

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "qn-core/shown.h"
#include "qn-cypher/exec/funcs.h"
#include "qn-cypher/exec/mod.h"
#include "qn-cypher/exec/ops.h"
#include "qn-cypher/funcs.h"

namespace qn_cypher::exec {
namespace {

using Kind = Val::Kind;
using value::Cmp;
using value::ValList;

// Keeps an exact integer total and a double total side by side. The integer total is returned only
// when every value was an integer, so [1, 2.5] gives 3.5. Integer overflow is an error even when a
// float value appears elsewhere in the list.
Result<Val> agg_sum(const ValList& vals) {
  if (vals.empty()) return Val::null();
  std::int64_t itotal = 0;
  double ftotal = 0.0;
  bool all_int = true;
  for (const Val& v : vals) {
    if (!v.is_number()) return funcs::bad("sum", v);
    if (v.kind() == Kind::Int) {
      if (__builtin_add_overflow(itotal, v.as_int(), &itotal)) return std::unexpected(ov());
    } else {
      all_int = false;
    }
    ftotal += v.as_double();
  }
  return all_int ? Val::integer(itotal) : Val::flt(ftotal);
}

// Always a Float: [1, 2] gives 1.5. The caller has already dropped Null values, so they do not
// count toward the size.
Result<Val> agg_avg(const ValList& vals) {
  if (vals.empty()) return Val::null();
  double total = 0.0;
  for (const Val& v : vals) {
    if (!v.is_number()) return funcs::bad("avg", v);
    total += v.as_double();
  }
  return Val::flt(total / static_cast<double>(vals.size()));
}

// Uses value::order across kinds. min moves only on Greater, so it keeps the first of equal
// values; max moves on anything but Greater, so it keeps the last.
Val agg_min_max(const ValList& vals, bool is_min) {
  if (vals.empty()) return Val::null();
  const Val* cur = &vals.front();
  for (std::size_t i = 1; i < vals.size(); ++i) {
    Cmp c = value::order(*cur, vals[i]);
    if (is_min ? c == Cmp::Greater : c != Cmp::Greater) cur = &vals[i];
  }
  return *cur;
}

Result<std::vector<double>> as_floats(const ValList& vals, const std::string& lname) {
  std::vector<double> out;
  out.reserve(vals.size());
  for (const Val& v : vals) {
    if (!v.is_number()) return funcs::bad(lname, v);
    out.push_back(v.as_double());
  }
  return out;
}

// stdev divides by n-1 and stdevp by n; a single value under stdev has divisor 0 and gives 0.0.
// For [2,4]: mean 3 and squared deviations 2, so stdev is sqrt(2) and stdevp is 1.
Val agg_stdev(const std::vector<double>& xs, bool sample) {
  if (xs.empty()) return Val::flt(0.0);
  const double n = static_cast<double>(xs.size());
  double sum = 0.0;
  for (double x : xs) sum += x;
  const double mean = sum / n;
  double ssd = 0.0;
  for (double x : xs) ssd += (x - mean) * (x - mean);
  const double divisor = sample ? n - 1 : n;
  if (divisor <= 0) return Val::flt(0.0);
  return Val::flt(std::sqrt(ssd / divisor));
}

// Ascending with every NaN last, so the sort never compares with `<` over a NaN.
void sort_floats(std::vector<double>& xs) {
  // NaNs are moved to the back in their order, and only the part before them is sorted.
  auto nan_first = std::stable_partition(xs.begin(), xs.end(), [](double x) { return !std::isnan(x); });
  std::sort(xs.begin(), nan_first);
}

Result<double> percentile_of(const std::optional<Val>& p) {
  if (!p || !p->is_number()) return std::unexpected(CypherError::eval("percentile needs a number in [0, 1]"));
  const double x = p->as_double();
  // NaN is neither below 0 nor above 1, yet no percentile: it would become an index.
  if (std::isnan(x) || x < 0.0 || x > 1.0)
    return std::unexpected(CypherError::eval("percentile must be between 0 and 1"));
  return x;
}

// Takes the ceil(p*n)-th smallest value, with p 0 giving the first. With n 4 and p 0.5, k is 2 and
// the index is 1; the clamp keeps the index below n.
Val percentile_disc(const std::vector<double>& v, double p, bool all_int) {
  const std::size_t n = v.size();
  const double k_real = std::ceil(p * static_cast<double>(n));
  const std::size_t k = k_real <= 0 ? 0 : static_cast<std::size_t>(k_real);
  std::size_t idx = k == 0 ? 0 : k - 1;
  idx = std::min(idx, n - 1);
  const double x = v[idx];
  if (!all_int) return Val::flt(x);
  // Saturating: a value beyond the 64-bit range cannot come from integers, except through
  // rounding of the largest ones.
  if (x >= 9223372036854775807.0) return Val::integer(std::numeric_limits<std::int64_t>::max());
  if (x <= -9223372036854775808.0) return Val::integer(std::numeric_limits<std::int64_t>::min());
  // The integers were turned into doubles, so they come back by a truncating cast.
  return Val::integer(static_cast<std::int64_t>(x));
}

// Interpolates linearly between the values around position p*(n-1); the caller ensures v is not
// empty. For [10,20,30,40] and p 0.5: pos 1.5, lo 1, hi 2, giving 25.
Val percentile_cont(const std::vector<double>& v, double p) {
  const double pos = static_cast<double>(v.size() - 1) * p;
  const auto lo = static_cast<std::size_t>(std::floor(pos));
  const auto hi = static_cast<std::size_t>(std::ceil(pos));
  return Val::flt((pos - static_cast<double>(lo)) * (v[hi] - v[lo]) + v[lo]);
}

}  // namespace

Result<Val> Exec::aggregate(std::string_view name, bool distinct, const std::vector<ast::Expr>& args,
                            const Group& group) {
  const std::string lname = qn_cypher::funcs::lower_ascii(name);
  // When `counted` names a variable and this is count(DISTINCT that variable), its stored count
  // answers without evaluating the group.
  if (counted && lname == "count" && distinct && args.size() == 1) {
    const auto* v = std::get_if<ast::ExprKind::Variable>(&args[0].kind);
    if (v && v->name == counted->first) return Val::integer(counted->second);
  }
  ValList vals;
  vals.reserve(group.size());
  std::optional<Val> percentile;
  for (const Row& r : group) {
    // The missing-argument check sits inside the loop, so a group without rows never reports it.
    if (args.empty()) return std::unexpected(CypherError::eval(std::string(name) + "() needs an argument"));
    auto v = eval_g(args[0], r, nullptr);
    if (!v) return v;
    // The percentile argument comes from the first row only; it is not evaluated on later rows.
    if (args.size() >= 2 && !percentile) {
      auto p = eval_g(args[1], r, nullptr);
      if (!p) return p;
      percentile = std::move(*p);
    }
    // Null values are dropped before any aggregate, so count(x) counts non-null values and a group
    // of only Nulls counts 0.
    if (!v->is_null()) vals.push_back(std::move(*v));
  }
  if (distinct) {
    // Values with the same key_of are one value; the first is kept in its position.
    std::unordered_set<std::string> seen;
    ValList kept;
    for (Val& v : vals)
      if (seen.insert(value::key_of(v)).second) kept.push_back(std::move(v));
    vals = std::move(kept);
  }

  if (lname == "count") return Val::integer(static_cast<std::int64_t>(vals.size()));
  if (lname == "sum") return agg_sum(vals);
  if (lname == "avg") return agg_avg(vals);
  if (lname == "min" || lname == "max") return agg_min_max(vals, lname == "min");
  if (lname == "collect") return Val::list(std::move(vals));
  const bool is_stdev = lname == "stdev" || lname == "stdevp";
  const bool is_pct = lname == "percentilecont" || lname == "percentiledisc";
  if (!is_stdev && !is_pct)
    return std::unexpected(CypherError::unsupported("aggregate " + qn_core::shown::between(lname)));

  auto xs = as_floats(vals, lname);
  if (!xs) return std::unexpected(std::move(xs).error());
  if (is_stdev) return agg_stdev(*xs, lname == "stdev");
  // Over a group without rows no argument was evaluated: no percentile to check, no value.
  if (group.empty()) return Val::null();
  auto p = percentile_of(percentile);
  if (!p) return std::unexpected(std::move(p).error());
  // All values were Null: nothing to rank, but the percentile was still checked above.
  if (xs->empty()) return Val::null();
  sort_floats(*xs);
  if (lname == "percentiledisc") {
    // Judged on the original values, so one Float anywhere makes the result a Float.
    bool all_int = std::all_of(vals.begin(), vals.end(), [](const Val& v) { return v.kind() == Kind::Int; });
    return percentile_disc(*xs, *p, all_int);
  }
  return percentile_cont(*xs, *p);
}

}  // namespace qn_cypher::exec
