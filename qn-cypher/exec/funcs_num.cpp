// Number texts and the arithmetic of the numeric functions.

#include "qn-cypher/exec/funcs_impl.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "qn-core/value.h"
#include "qn-ir/unicode.h"

namespace qn_cypher::exec::funcs {

namespace {

// Integers can hold magnitudes up to about 9.22e18; a float at 9.2e18 or beyond is refused
// rather than rounded to the edge, so every accepted float truncates without overflow.
constexpr double kIntFloatLimit = 9.2e18;

}  // namespace

std::optional<std::int64_t> parse_int_text(std::string_view text) {
  std::string_view s = qn_ir::unicode::trim(text);
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    // from_chars takes a "-" but not a "+".
    std::string_view body = s[0] == '+' ? s.substr(1) : s;
    std::int64_t n = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), n);
    if (ec == std::errc() && ptr == body.data() + body.size()) return n;
  }
  auto x = qn_core::value::parse_number(s);
  if (!x) return std::nullopt;
  return float_to_int(*x);
}

std::optional<std::int64_t> float_to_int(double x) {
  if (!std::isfinite(x) || std::fabs(x) >= kIntFloatLimit) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(x));
}

// 10^p under- and overflows for extreme precisions: a value that the scale would push past
// the largest float keeps all the digits it has, and a scale of 0 leaves nothing to keep.
double round_half_away(double x, std::int32_t p) {
  double s = std::pow(10.0, static_cast<double>(p));
  double scaled = x * s;
  if (!std::isfinite(scaled)) return x;
  if (s == 0.0) return std::signbit(x) ? -0.0 : 0.0;
  return std::trunc(scaled + (x < 0 ? -0.5 : 0.5)) / s;
}

double rand_value(std::int64_t now, std::uint64_t counter) {
  std::uint64_t x = static_cast<std::uint64_t>(now) * 6364136223846793005ULL + counter;
  return static_cast<double>(x >> 11) * 0x1.0p-53;
}

namespace {

using Kind = Val::Kind;

// Argument `i` of a numeric function as a double.
Result<double> number_arg(const Call& c, Args a, std::size_t i) {
  if (!a[i].is_number()) return bad_arg(c.name, a, i, "a number");
  return a[i].as_double();
}

using MathFn = double (*)(double);

double cot(double x) { return 1.0 / std::tan(x); }
double haversin(double x) { return (1.0 - std::cos(x)) * 0.5; }
double degrees(double x) { return x * 57.29577951308232; }
double radians(double x) { return x * 0.017453292519943295; }

struct MathEntry {
  std::string_view name;
  MathFn fn;
};
constexpr MathEntry kMath[] = {
    {"sqrt", [](double x) { return std::sqrt(x); }},   {"exp", [](double x) { return std::exp(x); }},
    {"log", [](double x) { return std::log(x); }},     {"log10", [](double x) { return std::log10(x); }},
    {"sin", [](double x) { return std::sin(x); }},     {"cos", [](double x) { return std::cos(x); }},
    {"tan", [](double x) { return std::tan(x); }},     {"asin", [](double x) { return std::asin(x); }},
    {"acos", [](double x) { return std::acos(x); }},   {"atan", [](double x) { return std::atan(x); }},
    {"ceil", [](double x) { return std::ceil(x); }},   {"floor", [](double x) { return std::floor(x); }},
    {"cot", cot},                                      {"haversin", haversin},
    {"degrees", degrees},                              {"radians", radians},
};

}  // namespace

Result<Val> math_fn(const Call& c, Args a) {
  if (auto r = first_arg(c, a); !r) return std::unexpected(std::move(r).error());
  auto x = number_arg(c, a, 0);
  if (!x) return std::unexpected(std::move(x).error());
  for (const auto& m : kMath)
    if (m.name == c.name) return Val::flt(m.fn(*x));
  return std::unexpected(CypherError::unsupported(fmt::format("function `{}`", c.name), c.span));
}

Result<Val> round_fn(const Call& c, Args a) {
  if (auto r = first_arg(c, a); !r) return std::unexpected(std::move(r).error());
  auto x = number_arg(c, a, 0);
  if (!x) return std::unexpected(std::move(x).error());
  // The precision is the integer's low 32 bits; a precision of another kind counts as 0.
  std::int32_t p = 0;
  if (a.size() > 1 && a[1].kind() == Kind::Int) p = static_cast<std::int32_t>(static_cast<std::uint32_t>(a[1].as_int()));
  return Val::flt(round_half_away(*x, p));
}

Result<Val> abs_fn(const Call& c, Args a) {
  if (auto r = first_arg(c, a); !r) return std::unexpected(std::move(r).error());
  const Val& v = a[0];
  if (v.kind() == Kind::Float) return Val::flt(std::fabs(v.as_float()));
  if (v.kind() != Kind::Int) return bad(c.name, v);
  if (v.as_int() == std::numeric_limits<std::int64_t>::min())
    return std::unexpected(CypherError::eval("integer overflow"));
  return Val::integer(v.as_int() < 0 ? -v.as_int() : v.as_int());
}

Result<Val> sign_fn(const Call& c, Args a) {
  if (auto r = first_arg(c, a); !r) return std::unexpected(std::move(r).error());
  const Val& v = a[0];
  if (v.kind() == Kind::Int) return Val::integer((v.as_int() > 0) - (v.as_int() < 0));
  if (v.kind() != Kind::Float) return bad(c.name, v);
  double x = v.as_float();  // NaN compares false both ways: sign 0
  return Val::integer((x > 0) - (x < 0));
}

Result<Val> atan2_fn(const Call& c, Args a) {
  if (auto r = arity(c.name, a.size(), 2, 2); !r) return std::unexpected(std::move(r).error());
  auto y = number_arg(c, a, 0);
  if (!y) return std::unexpected(std::move(y).error());
  auto x = number_arg(c, a, 1);
  if (!x) return std::unexpected(std::move(x).error());
  return Val::flt(std::atan2(*y, *x));
}

Result<Val> isnan_fn(const Call& c, Args a) {
  if (auto r = first_arg(c, a); !r) return std::unexpected(std::move(r).error());
  const Val& v = a[0];
  if (v.kind() == Kind::Int) return Val::boolean(false);
  if (v.kind() != Kind::Float) return bad(c.name, v);
  return Val::boolean(std::isnan(v.as_float()));
}

}  // namespace qn_cypher::exec::funcs
