// Dispatch of the value functions: one sorted table of name, null rule and handler, searched
// by binary search on the lower-cased name; no table is built at run time.

#include "qn-cypher/exec/funcs.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "qn-core/interrupt.h"
#include "qn-core/shown.h"
#include "qn-core/value.h"
#include "qn-cypher/exec/funcs_impl.h"
#include "qn-cypher/exec/mod.h"
#include "qn-cypher/funcs.h"
#include "qn-ir/unicode.h"

namespace qn_cypher::exec::funcs {

namespace {

using Kind = Val::Kind;

// Whether a null argument anywhere makes the result null before any other rule is tested.
enum class Nulls : std::uint8_t { Own, Propagate, Entity };

// One row of `kTable`. `call_value` reads `nulls` before any handler runs. Under `Own` the handler
// sees null arguments and decides for itself. Under `Propagate` or `Entity`, any null argument
// makes the result null at once. A null `handler` makes `call_value` return no value, so the
// caller answers the call itself.
struct Entry {
  std::string_view name;
  Nulls nulls;
  Handler handler;  // null for the entity functions, which the statement answers
};

// 50000000 elements at most; one more is refused.
constexpr std::int64_t kMaxRange = 50000000;

// Constants, returned as floats; the arguments are not looked at.
Result<Val> e_fn(const Call&, Args) { return Val::flt(2.718281828459045); }
Result<Val> pi_fn(const Call&, Args) { return Val::flt(3.141592653589793); }
// The value comes from `rand_value`, fed with the call environment's `now` and `counter`.
Result<Val> rand_fn(const Call& c, Args) { return Val::flt(rand_value(c.env.now, c.env.counter)); }
// Returns the environment's `now` as an Integer.
Result<Val> timestamp_fn(const Call& c, Args) { return Val::integer(c.env.now); }
// `range` checks its own arity. Its entry is `Own`, so null arguments reach it and it decides on
// them itself.
Result<Val> range_fn(const Call&, Args a) { return range(a); }

// The entry is `Own`, so null arguments arrive here. The first non-null argument is moved out and
// returned. With no arguments, or only nulls, the result is null.
Result<Val> coalesce_fn(const Call&, Args a) {
  for (auto& v : a)
    if (!v.is_null()) return std::move(v);
  return Val::null();
}

// The entry is `Own`, so a null argument yields false instead of short-circuiting to null. Exactly
// one argument is accepted.
Result<Val> exists_fn(const Call& c, Args a) {
  if (auto r = arity(c.name, a.size(), 1, 1); !r) return std::unexpected(std::move(r).error());
  return Val::boolean(!a[0].is_null());
}

// The entry is `Own`, yet a null argument still returns null, here explicitly. Kinds other than
// String, List and Map, such as Integer, are refused through `bad`.
Result<Val> isempty_fn(const Call& c, Args a) {
  if (auto r = arity(c.name, a.size(), 1, 1); !r) return std::unexpected(std::move(r).error());
  const Val& v = a[0];
  switch (v.kind()) {
    case Kind::Null: return Val::null();
    case Kind::String: return Val::boolean(v.as_str().empty());
    case Kind::List: return Val::boolean(v.as_list().empty());
    case Kind::Map: return Val::boolean(v.as_map().empty());
    default: return bad(c.name, v);
  }
}

// Only a `Tri::True` comparison gives null. Any other outcome of `eq3` returns the first argument
// unchanged, whether or not it is null.
Result<Val> nullif_fn(const Call& c, Args a) {
  if (auto r = arity(c.name, a.size(), 2, 2); !r) return std::unexpected(std::move(r).error());
  if (value::eq3(a[0], a[1]) == value::Tri::True) return Val::null();
  return std::move(a[0]);
}

// --- lists and paths ---------------------------------------------------------------------

Result<Val> size_fn(const Call& c, Args a) {
  // Shared by size, length, char_length and character_length. Strings count characters with
  // `text::char_count`, not bytes. A path alternates node and relationship, so `[n0, r0, n1, r1,
  // n2]` has 5 items and 5 / 2 = 2 relationships.
  if (auto r = arity(c.name, a.size(), 1, 1); !r) return std::unexpected(std::move(r).error());
  const Val& v = a[0];
  switch (v.kind()) {
    case Kind::String: return Val::integer(text::char_count(v.as_str()));
    case Kind::List: return Val::integer(static_cast<std::int64_t>(v.as_list().size()));
    case Kind::Path: return Val::integer(static_cast<std::int64_t>(v.as_path().size() / 2));
    default: return bad(c.name, v);
  }
}

// Shared by head and last, told apart by `c.name`. No arguments or an empty list give null. A null
// list never arrives, because the entry propagates nulls.
Result<Val> head_fn(const Call& c, Args a) {
  if (a.empty()) return Val::null();
  if (a[0].kind() != Kind::List) return bad(c.name, a[0]);
  auto& items = a[0].as_list();
  if (items.empty()) return Val::null();
  return std::move(c.name == "head" ? items.front() : items.back());
}

// Erases the first element of the argument list in place and moves the list out. An empty list
// comes back empty.
Result<Val> tail_fn(const Call& c, Args a) {
  if (a.empty()) return Val::null();
  if (a[0].kind() != Kind::List) return bad(c.name, a[0]);
  auto& items = a[0].list_mut();
  if (!items.empty()) items.erase(items.begin());
  return std::move(a[0]);
}

// Strings are reversed through `text::reverse`. Lists are reversed in place and moved out.
Result<Val> reverse_fn(const Call& c, Args a) {
  if (a.empty()) return Val::null();
  Val& v = a[0];
  if (v.kind() == Kind::String) return Val::str(text::reverse(v.as_str()));
  if (v.kind() != Kind::List) return bad(c.name, v);
  std::reverse(v.list_mut().begin(), v.list_mut().end());
  return std::move(v);
}

// nodes(p) keeps the even positions of a path, relationships(p) the odd ones.
Result<Val> path_parts_fn(const Call& c, Args a) {
  // Nodes start at index 0 and relationships at index 1. For `[n0, r0, n1]` that gives `[n0, n1]`
  // and `[r0]`. The reserve of size / 2 + 1 covers the node count.
  if (a.empty()) return std::unexpected(CypherError::eval(std::string(c.name) + "() needs an argument"));
  if (a[0].kind() != Kind::Path) return bad(c.name, a[0]);
  const auto& items = a[0].as_path();
  value::ValList out;
  out.reserve(items.size() / 2 + 1);
  for (std::size_t i = c.name == "nodes" ? 0 : 1; i < items.size(); i += 2) out.push_back(items[i]);
  return Val::list(std::move(out));
}

// --- conversions -------------------------------------------------------------------------

bool or_null(const Call& c) { return c.name.ends_with("ornull"); }

// The failure of a conversion: null for the ...OrNull form, else `bad`.
Result<Val> refuse(const Call& c, const Val& v) {
  // The OrNull form is recognised by the suffix of the lower-cased name, so toStringOrNull and
  // toString share one handler.
  if (or_null(c)) return Val::null();
  return bad(c.name, v);
}

// Null never arrives here, since the entry propagates nulls. The listed scalar kinds are rendered
// with `to_display`. Every other kind, such as a list or map, is refused, or becomes null in the
// OrNull form.
Result<Val> tostring_fn(const Call& c, Args a) {
  if (auto r = arity(c.name, a.size(), 1, 1); !r) return std::unexpected(std::move(r).error());
  Val& v = a[0];
  switch (v.kind()) {
    case Kind::String: return std::move(v);
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float:
    case Kind::Date:
    case Kind::DateTime:
    case Kind::LocalDateTime: return Val::str(v.to_display());
    default: return refuse(c, v);
  }
}

// `first_arg` accepts one or more arguments and reads only the first. A Float that `float_to_int`
// cannot convert, or text that `parse_int_text` cannot parse, gives null even in the plain
// toInteger form. Only kinds outside the switch are refused.
Result<Val> tointeger_fn(const Call& c, Args a) {
  if (auto r = first_arg(c, a); !r) return std::unexpected(std::move(r).error());
  const Val& v = a[0];
  std::optional<std::int64_t> n;
  switch (v.kind()) {
    case Kind::Bool: return Val::integer(v.as_bool() ? 1 : 0);
    case Kind::Int: return v;
    case Kind::Float: n = float_to_int(v.as_float()); break;
    case Kind::String: n = parse_int_text(v.as_str()); break;
    default: return refuse(c, v);
  }
  return n ? Val::integer(*n) : Val::null();
}

// Text is trimmed before `parse_number`, and text it cannot parse gives null. A Bool is not
// listed, so it is refused.
Result<Val> tofloat_fn(const Call& c, Args a) {
  if (auto r = first_arg(c, a); !r) return std::unexpected(std::move(r).error());
  const Val& v = a[0];
  switch (v.kind()) {
    case Kind::Int: return Val::flt(static_cast<double>(v.as_int()));
    case Kind::Float: return v;
    case Kind::String: {
      auto x = qn_core::value::parse_number(qn_ir::unicode::trim(v.as_str()));
      return x ? Val::flt(*x) : Val::null();
    }
    default: return refuse(c, v);
  }
}

// Text is lower-cased in ASCII only, so "TRUE" and "False" are accepted and any other text gives
// null. Any non-zero Integer is true, so `toBoolean(2)` is true.
Result<Val> toboolean_fn(const Call& c, Args a) {
  if (auto r = first_arg(c, a); !r) return std::unexpected(std::move(r).error());
  const Val& v = a[0];
  switch (v.kind()) {
    case Kind::Bool: return v;
    case Kind::Int: return Val::boolean(v.as_int() != 0);
    case Kind::String: {
      std::string s = qn_cypher::funcs::lower_ascii(v.as_str());
      if (s == "true") return Val::boolean(true);
      if (s == "false") return Val::boolean(false);
      return Val::null();
    }
    default: return refuse(c, v);
  }
}

// Sorted by name: `find` searches it by binary search, and a static_assert keeps it sorted.
constexpr std::array kTable = std::to_array<Entry>({
    {"abs", Nulls::Propagate, abs_fn},
    {"acos", Nulls::Propagate, math_fn},
    {"asin", Nulls::Propagate, math_fn},
    {"atan", Nulls::Propagate, math_fn},
    {"atan2", Nulls::Propagate, atan2_fn},
    {"ceil", Nulls::Propagate, math_fn},
    {"char_length", Nulls::Propagate, size_fn},
    {"character_length", Nulls::Propagate, size_fn},
    {"coalesce", Nulls::Own, coalesce_fn},
    {"cos", Nulls::Propagate, math_fn},
    {"cot", Nulls::Propagate, math_fn},
    {"date", Nulls::Own, date_fn},
    {"datetime", Nulls::Own, datetime_fn},
    {"degrees", Nulls::Propagate, math_fn},
    {"e", Nulls::Own, e_fn},
    {"elementid", Nulls::Entity, nullptr},
    {"endnode", Nulls::Entity, nullptr},
    {"exists", Nulls::Own, exists_fn},
    {"exp", Nulls::Propagate, math_fn},
    {"floor", Nulls::Propagate, math_fn},
    {"haversin", Nulls::Propagate, math_fn},
    {"head", Nulls::Propagate, head_fn},
    {"id", Nulls::Entity, nullptr},
    {"isempty", Nulls::Own, isempty_fn},
    {"isnan", Nulls::Propagate, isnan_fn},
    {"keys", Nulls::Entity, nullptr},
    {"labels", Nulls::Entity, nullptr},
    {"last", Nulls::Propagate, head_fn},
    {"left", Nulls::Propagate, left_fn},
    {"length", Nulls::Propagate, size_fn},
    {"localdatetime", Nulls::Own, datetime_fn},
    {"log", Nulls::Propagate, math_fn},
    {"log10", Nulls::Propagate, math_fn},
    {"ltrim", Nulls::Propagate, case_trim_fn},
    {"nodes", Nulls::Propagate, path_parts_fn},
    {"nullif", Nulls::Own, nullif_fn},
    {"pi", Nulls::Own, pi_fn},
    {"properties", Nulls::Entity, nullptr},
    {"radians", Nulls::Propagate, math_fn},
    {"rand", Nulls::Own, rand_fn},
    {"range", Nulls::Own, range_fn},
    {"relationships", Nulls::Propagate, path_parts_fn},
    {"replace", Nulls::Propagate, replace_fn},
    {"reverse", Nulls::Propagate, reverse_fn},
    {"right", Nulls::Propagate, left_fn},
    {"round", Nulls::Propagate, round_fn},
    {"rtrim", Nulls::Propagate, case_trim_fn},
    {"sign", Nulls::Propagate, sign_fn},
    {"sin", Nulls::Propagate, math_fn},
    {"size", Nulls::Propagate, size_fn},
    {"split", Nulls::Propagate, split_fn},
    {"sqrt", Nulls::Propagate, math_fn},
    {"startnode", Nulls::Entity, nullptr},
    {"substring", Nulls::Propagate, substring_fn},
    {"tail", Nulls::Propagate, tail_fn},
    {"tan", Nulls::Propagate, math_fn},
    {"timestamp", Nulls::Own, timestamp_fn},
    {"toboolean", Nulls::Propagate, toboolean_fn},
    {"tobooleanornull", Nulls::Propagate, toboolean_fn},
    {"tofloat", Nulls::Propagate, tofloat_fn},
    {"tofloatornull", Nulls::Propagate, tofloat_fn},
    {"tointeger", Nulls::Propagate, tointeger_fn},
    {"tointegerornull", Nulls::Propagate, tointeger_fn},
    {"tolower", Nulls::Propagate, case_trim_fn},
    {"tostring", Nulls::Propagate, tostring_fn},
    {"tostringornull", Nulls::Propagate, tostring_fn},
    {"toupper", Nulls::Propagate, case_trim_fn},
    {"trim", Nulls::Propagate, case_trim_fn},
    {"type", Nulls::Entity, nullptr},
});
// An entry out of order fails compilation. `find` compares names exactly, so every name here is
// lower-case and callers must look up the lower-cased name.
static_assert(std::ranges::is_sorted(kTable, {}, &Entry::name));

// `lower_bound` finds the first entry not below `name`. The equality test rejects a near miss, so
// an unknown name gives nullptr.
const Entry* find(std::string_view name) {
  auto it = std::ranges::lower_bound(kTable, name, {}, &Entry::name);
  return it != kTable.end() && it->name == name ? &*it : nullptr;
}

}  // namespace

// Both bounds are inclusive. A failure reads, for example, "range() takes 2..3 arguments, got 1".
Result<void> arity(std::string_view name, std::size_t given, std::size_t min, std::size_t max) {
  if (given >= min && given <= max) return {};
  return std::unexpected(
      CypherError::eval(fmt::format("{}() takes {}..{} arguments, got {}", name, min, max, given)));
}

// Builds the evaluation error that names the function and the kind of the offending value.
std::unexpected<CypherError> bad(std::string_view name, const Val& v) {
  return std::unexpected(CypherError::eval(fmt::format("{}() is not defined for {}", name, kind_name(v))));
}

// With a single argument, this falls back to `bad`, so `i` must be 0 then. Positions past the
// fourth are numbered, so index 4 reads "5th".
std::unexpected<CypherError> bad_arg(std::string_view name, std::span<const Val> args, std::size_t i,
                                     std::string_view takes) {
  if (args.size() == 1) return bad(name, args[i]);
  static constexpr std::string_view kOrdinals[] = {"first", "second", "third", "fourth"};
  std::string place = i < std::size(kOrdinals) ? std::string(kOrdinals[i]) : fmt::format("{}th", i + 1);
  return std::unexpected(CypherError::eval(
      fmt::format("{}() takes {} as its {} argument, not {}", name, takes, place, kind_name(args[i]))));
}

// The maximum equals the argument count whenever arguments exist. Any count of one or more passes,
// and extra arguments are ignored. Zero arguments fail as "takes 1..1 arguments, got 0".
Result<void> first_arg(const Call& c, Args a) { return arity(c.name, a.size(), 1, a.empty() ? 1 : a.size()); }

// The entry is `Own`, so nulls are judged here. They are tested only after the kind checks: a null
// start or end gives null instead of a type error. A null step also gives null.
Result<Val> range(std::span<const Val> a) {
  if (auto r = arity("range", a.size(), 2, 3); !r) return std::unexpected(std::move(r).error());
  if (a[0].kind() != Kind::Int || a[1].kind() != Kind::Int) {
    // When start or end is not an Integer, any null argument wins. Otherwise the error names the
    // first non-Integer of the two.
    if (std::ranges::any_of(a, [](const Val& v) { return v.is_null(); })) return Val::null();
    return bad_arg("range", a, a[0].kind() != Kind::Int ? 0 : 1, "an Integer");
  }
  std::int64_t step = 1;
  if (a.size() == 3) {
    if (a[2].is_null()) return Val::null();
    if (a[2].kind() != Kind::Int) return bad_arg("range", a, 2, "an Integer");
    step = a[2].as_int();
    // A zero step would never reach `end`, so it is refused.
    if (step == 0) return std::unexpected(CypherError::eval("range() step must not be zero"));
  }
  const std::int64_t start = a[0].as_int(), end = a[1].as_int();
  // Every element lies between start and end, so the count is known before anything is built
  // and no element overflows; the count itself needs 128 bits (start and end may be the
  // extremes of 64 bits).
  __extension__ using I128 = __int128;
  // For range(0, 10, 3), the span is 10, so the count is 10 / 3 + 1 = 4, giving 0, 3, 6, 9. For
  // range(10, 0, -3) it is 10 / 3 + 1 = 4, giving 10, 7, 4, 1. For range(5, 0), the span is -5, so
  // the count is 0 and the list is empty.
  I128 span = step > 0 ? I128(end) - start : I128(start) - end;
  I128 count = span < 0 ? 0 : span / (step > 0 ? I128(step) : -I128(step)) + 1;
  // A count of exactly 50000000 passes; 50000001 is refused before anything is allocated.
  if (count > kMaxRange) return std::unexpected(CypherError::eval("range() of more than 50000000 elements"));
  value::ValList out;
  out.reserve(static_cast<std::size_t>(count));
  for (I128 k = 0; k < count; ++k) {
    // Checked once per element, so a long range can be stopped part-way, returning the interrupted
    // error.
    if (qn_core::interrupt::poll()) return std::unexpected(CypherError(qn_core::interrupt::interrupted()));
    // The product is taken in 128 bits. The element lies between start and end, so the cast back
    // fits in 64 bits.
    out.push_back(Val::integer(static_cast<std::int64_t>(start + k * step)));
  }
  return Val::list(std::move(out));
}

// True for both `Propagate` and `Entity` entries; false for `Own` entries and for unknown names.
bool null_propagates(std::string_view name) {
  const Entry* e = find(name);
  return e && e->nulls != Nulls::Own;
}

// An unknown name fails as unsupported, at `span`. Null propagation runs before the handler test,
// so an entity function given a null returns null. Given no nulls, it returns no value, for the
// statement to answer. Otherwise the handler's value or error is passed on.
Result<std::optional<Val>> call_value(const CallEnv& env, std::string_view name, std::vector<Val>& args, Span span) {
  const Entry* e = find(name);
  if (!e) return std::unexpected(CypherError::unsupported("function " + qn_core::shown::between(name), span));
  if (e->nulls != Nulls::Own && std::ranges::any_of(args, [](const Val& v) { return v.is_null(); }))
    return Val::null();
  if (!e->handler) return std::nullopt;
  auto r = e->handler(Call{env, name, span}, args);
  if (!r) return std::unexpected(std::move(r).error());
  return std::move(*r);
}

}  // namespace qn_cypher::exec::funcs

namespace qn_cypher::exec {

// The evaluator's call point of the built-in scalar functions.
Result<Val> Exec::call(std::string_view name, std::vector<Val> args, span::Span span) {
  // Forwards to `funcs::call` with this executor, moving the arguments.
  return funcs::call(*this, name, std::move(args), span);
}

}  // namespace qn_cypher::exec
