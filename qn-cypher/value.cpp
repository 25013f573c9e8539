/*
 * Cypher runtime values: construction of boxed kinds on reference-counted shared storage, plus
 * exact identity (`==`), three-valued equality (`eq3`) and comparison (`cmp3`) with nulls. It also
 * provides a total sort order (`order`), string grouping keys (`write_key`), display text, and
 * conversion to and from store terms. Integers and floats are compared by exact value across the
 * two kinds. An integral float gets the same grouping key as the integer it equals. A relationship
 * and the statement node with the same number are equal under `eq3` and share a key. Nodes built
 * lately are kept in a per-thread cache, so repeated bindings of one node share its storage.
 */
#include "qn-cypher/value.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <functional>

#include <fmt/format.h>

namespace qn_cypher::value {
namespace {

using Kind = Val::Kind;
namespace cv = qn_core::value;

// The magnitude below which an integral float has the grouping key of the integer it equals
// (9e18, not 2^63: the conversion back to an integer must be exact and within range).
constexpr double kIntegralLimit = 9e18;

// Uses only `<`, so any ordered type works. Two NaNs would come out Equal, which is why callers
// screen NaN first.
Cmp cmp_of(auto a, auto b) { return a < b ? Cmp::Less : (b < a ? Cmp::Greater : Cmp::Equal); }

Cmp cmp_text(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? Cmp::Less : (c > 0 ? Cmp::Greater : Cmp::Equal);
}

// The statement identifier a node or relationship stands for, or none.
std::optional<qn_core::ObjectId> stmt_of(const Val& v) {
  // A relationship is its statement id, and so is a node holding a statement value. This lets
  // `eq3` match a relationship against the node for the same statement.
  if (v.kind() == Kind::Rel) return v.as_rel();
  if (v.kind() == Kind::Node)
    if (auto* s = v.as_node().as<cv::Stmt>()) return s->eid.id();
  return std::nullopt;
}

// Combines pairwise results as lists and maps do: any false wins, else any null, else true.
struct TriFold {
  bool saw_null = false;
  // False when the fold is decided (a false pair).
  bool add(Tri t) {
    if (t == Tri::False) return false;
    if (t == Tri::Null) saw_null = true;
    return true;
  }
  Tri result() const { return saw_null ? Tri::Null : Tri::True; }
};

Tri eq_lists(const ValList& a, const ValList& b) {
  // A length mismatch is False even when nulls are present: [null] = [1, 2] is False.
  if (a.size() != b.size()) return Tri::False;
  TriFold fold;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!fold.add(eq3(a[i], b[i]))) return Tri::False;
  return fold.result();
}

Tri eq_maps(const ValMap& a, const ValMap& b) {
  if (a.size() != b.size()) return Tri::False;
  // Both maps are walked in their iteration order, so keys are matched by position. All keys are
  // checked before any value, so differing keys give False even where some value pair would be
  // null.
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
    if (ia->first != ib->first) return Tri::False;
  TriFold fold;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
    if (!fold.add(eq3(ia->second, ib->second))) return Tri::False;
  return fold.result();
}

Tri tri(bool b) { return b ? Tri::True : Tri::False; }

// Groups put different kinds in a fixed order. Int and Float share group 10, so mixed numbers sort
// by value, and null sorts after everything.
int sort_group(Kind k) {
  switch (k) {
    case Kind::Map: return 0;
    case Kind::Node: return 1;
    case Kind::Rel: return 2;
    case Kind::List: return 3;
    case Kind::Path: return 4;
    case Kind::DateTime: return 5;
    case Kind::LocalDateTime: return 6;
    case Kind::Date: return 7;
    case Kind::String: return 8;
    case Kind::Bool: return 9;
    case Kind::Int: case Kind::Float: return 10;
    case Kind::Null: return 12;
  }
  return 12;
}

Cmp flip(Cmp c) { return c == Cmp::Less ? Cmp::Greater : (c == Cmp::Greater ? Cmp::Less : c); }

bool is_nan(const Val& v) { return v.kind() == Kind::Float && std::isnan(v.as_float()); }

// An integer against a float by their exact values. Rounding the integer to a double would
// make 2^53 + 1 equal to 2^53 and 2^63 - 1 equal to 2^63, and the order of such numbers
// depend on which one a sort met first. Requires: `f` is no NaN.
Cmp cmp_int_float(std::int64_t i, double f) {
  // 2^63 is exact as a double. Any f at or above it exceeds every int64, and any f below -2^63
  // lies under every int64, so the cast below cannot overflow.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (f >= kTwo63) return Cmp::Less;
  if (f < -kTwo63) return Cmp::Greater;
  // Example: i = 3, f = 3.5 gives whole 3, equal parts, and fraction 0.5, so i is Less. With i =
  // -3 and f = -3.5, the fraction is -0.5, so i is Greater.
  const double whole = std::trunc(f);
  const auto n = static_cast<std::int64_t>(whole);  // exact: -2^63 <= whole < 2^63
  if (i != n) return cmp_of(i, n);
  return cmp_of(0.0, f - whole);  // the fraction decides: a positive one lies above `i`
}

// Two numbers by their values, an integer and a float exactly. Requires: neither is NaN.
Cmp cmp_numbers(const Val& a, const Val& b) {
  const bool ai = a.kind() == Kind::Int, bi = b.kind() == Kind::Int;
  if (ai && bi) return cmp_of(a.as_int(), b.as_int());
  if (!ai && !bi) return cmp_of(a.as_float(), b.as_float());
  // With the float on the left, the integer is compared against it and the result is flipped.
  return ai ? cmp_int_float(a.as_int(), b.as_float()) : flip(cmp_int_float(b.as_int(), a.as_float()));
}

// NaN after every other number, two NaNs equal.
Cmp order_numbers(const Val& a, const Val& b) {
  // Unlike `cmp3`, which gives Null for NaN, this places NaN so that sorting stays total.
  const bool xn = is_nan(a), yn = is_nan(b);
  if (xn || yn) return xn && yn ? Cmp::Equal : (xn ? Cmp::Greater : Cmp::Less);
  return cmp_numbers(a, b);
}

Cmp order_lists(const ValList& a, const ValList& b) {
  // Lexicographic order, where a proper prefix comes first: [1, 2] sorts before [1, 2, 0].
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (Cmp c = order(a[i], b[i]); c != Cmp::Equal) return c;
  return cmp_of(a.size(), b.size());
}

Cmp order_maps(const ValMap& a, const ValMap& b) {
  // Pairs are taken in iteration order, key first and then value. When one map runs out, the
  // smaller map sorts first.
  auto ia = a.begin(), ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    if (Cmp c = cmp_text(ia->first, ib->first); c != Cmp::Equal) return c;
    if (Cmp c = order(ia->second, ib->second); c != Cmp::Equal) return c;
  }
  return cmp_of(a.size(), b.size());
}

// Statement nodes first in statement-number order, then the others by their lexical form.
Cmp order_nodes(const qn_core::Value& a, const qn_core::Value& b) {
  auto* sa = a.as<cv::Stmt>();
  auto* sb = b.as<cv::Stmt>();
  if (sa && sb) return cmp_of(sa->eid.number(), sb->eid.number());
  if (sa || sb) return sa ? Cmp::Less : Cmp::Greater;
  return cmp_text(a.lexical(), b.lexical());
}

// Shortest round-trip text in scientific notation with a bare exponent: "1e19", "-2.5e-7".
std::string sci_text(double x) {
  // `to_chars` writes exponents such as "e+19" or "e-07". The sign '+' and leading zeros are
  // stripped, so "1e+19" becomes "1e19" and "2.5e-07" becomes "2.5e-7".
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  auto e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e);
  std::string_view exp = std::string_view(s).substr(e + 1);
  bool neg = !exp.empty() && exp[0] == '-';
  if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.remove_prefix(1);
  while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
  return mant + "e" + (neg ? "-" : "") + std::string(exp);
}

std::string fixed_text(double x) {
  char buf[400];  // the largest double has 309 integer digits
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

void write_float_key(double x, std::string& out) {
  // The prefix 'n' is the same as the integer key's, so 2.0 writes "n2", exactly as integer 2
  // does, and both land in one group.
  out += 'n';
  if (std::isnan(x)) { out += "NaN"; return; }
  if (std::isinf(x)) { out += x < 0 ? "-inf" : "inf"; return; }
  // Below kIntegralLimit, the cast to int64 is exact. Larger integral floats keep the float text
  // and stay apart from integers.
  if (x == std::trunc(x) && std::fabs(x) < kIntegralLimit) {
    out += std::to_string(static_cast<std::int64_t>(x));
    return;
  }
  double m = std::fabs(x);
  // Moderate magnitudes use fixed notation ("n0.5"). Tiny or huge ones use scientific notation
  // ("n1e-5").
  out += (m >= 1e-4 && m < 1e16) ? fixed_text(x) : sci_text(x);
}

void write_list_keys(const ValList& items, std::string& out) {
  // Every element, the last one included, is followed by a comma. That keeps "[]" and "[[],]"
  // apart and lets nested lists be decoded unambiguously.
  for (const Val& v : items) {
    write_key(v, out);
    out += ',';
  }
}

// The display of a value inside a list or map: strings quoted.
void display_inner(const Val& v, std::string& out) {
  // A top-level string displays bare, but inside a list or map it is wrapped in single quotes:
  // ['a', 1].
  if (v.kind() == Kind::String) {
    out += '\'';
    out += v.as_str();
    out += '\'';
  } else {
    out += v.to_display();
  }
}

// An optional sign and one or more digits that fit 64 bits.
std::optional<std::int64_t> parse_int_lexical(std::string_view s) {
  bool neg = false;
  // `from_chars` into an unsigned type takes no sign, so the sign is split off first. A lone sign
  // is then rejected, and so is a second sign such as "+-1".
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t mag = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  constexpr std::uint64_t kMaxPos = std::uint64_t{INT64_MAX};
  if (!neg && mag > kMaxPos) return std::nullopt;
  // A negative value may reach 2^63. `0 - mag` then wraps in unsigned arithmetic, and the cast
  // gives INT64_MIN for "-9223372036854775808".
  if (neg && mag > kMaxPos + 1) return std::nullopt;
  return neg ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
}

std::uint32_t deepest(const ValList& items) {
  // An empty list yields 0, so `Val::list({})` has depth 1.
  std::uint32_t d = 0;
  for (const Val& v : items) d = std::max(d, v.depth());
  return d;
}

}  // namespace

Val Val::str(std::string s) { return boxed(Kind::String, std::move(s), 0); }

Val Val::list(ValList items) {
  // Depth is one more than the deepest element: [[1]] has depth 2, and scalars have depth 0.
  const std::uint32_t d = deepest(items) + 1;
  return boxed(Kind::List, std::move(items), d);
}

Val Val::map(ValMap entries) {
  std::uint32_t d = 0;
  for (const auto& [k, v] : entries) d = std::max(d, v.depth());
  return boxed(Kind::Map, std::move(entries), d + 1);
}

// A path gets depth 1 whatever its items hold.
Val Val::path(ValList items) { return boxed(Kind::Path, std::move(items), 1); }

Val Val::node(const qn_core::Value& v) {
  // The rows of a match bind the same nodes over and over: the values made of a node lately
  // share its stored value, so a binding costs a pointer. One slot per hash; a miss replaces it.
  constexpr std::size_t kRecent = 1024;
  thread_local std::array<Val, kRecent> recent;
  // A kind without its own case hashes by its variant index alone. The xor with 1 and 2 keeps a
  // node, a blank node and a statement with the same number in different slots.
  std::size_t h = v.index();
  if (const auto* n = v.as<cv::Node>()) h = std::hash<std::uint64_t>{}(n->n);
  else if (const auto* b = v.as<cv::BNode>()) h = std::hash<std::uint64_t>{}(b->n) ^ 1;
  else if (const auto* s = v.as<cv::Stmt>()) h = std::hash<std::uint64_t>{}(s->eid.number()) ^ 2;
  else if (const auto* i = v.as<cv::Iri>()) h = std::hash<std::string>{}(i->iri);
  // The cache is thread-local, so it needs no locking. Two values that collide on a slot just
  // replace each other.
  Val& slot = recent[h % kRecent];
  // Compared before copied: a binding of a recent node copies nothing.
  if (slot.is_null() || !(slot.as_node() == v)) slot = boxed(Kind::Node, v, 0);
  // Returns a copy of the slot, which shares the slot's stored value.
  return slot;
}

void Val::append_text(std::string_view text) {
  offset_ = 0;  // a longer text is no date
  own<std::string>(text.size()).append(text);
}

void Val::push_item(Val v) {
  // Depth is raised before the item is moved in, because the move empties `v`.
  depth_ = std::max(depth_, v.depth() + 1);
  own<ValList>(1).push_back(std::move(v));
}

void Val::append_items(const ValList& more) {
  depth_ = std::max(depth_, deepest(more) + 1);
  ValList& items = own<ValList>(more.size());
  items.insert(items.end(), more.begin(), more.end());
}

void Val::release() noexcept {
  // Inline kinds hold no heap block.
  if (!on_heap()) return;
  Counted* c = counted();
  // Only the holder that drops the count from 1 frees the block. acq_rel makes the other holders'
  // writes visible before the delete.
  if (c->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  switch (kind_) {
    // The block is deleted through the `Shared` type that matches the kind.
    case Kind::String: delete static_cast<Shared<std::string>*>(c); break;
    case Kind::List: case Kind::Path: delete static_cast<Shared<ValList>*>(c); break;
    case Kind::Map: delete static_cast<Shared<ValMap>*>(c); break;
    case Kind::Node: delete static_cast<Shared<qn_core::Value>*>(c); break;
    default: break;
  }
}

bool operator==(const Val& a, const Val& b) {
  // This is identity, not Cypher equality. Kinds must match, so integer 1 is not `==` float 1.0.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.as_bool() == b.as_bool();
    case Kind::Int: return a.as_int() == b.as_int();
    case Kind::Float:
      // Floats compare by bit pattern, so NaN equals a NaN with the same bits, and 0.0 differs
      // from -0.0.
      return std::bit_cast<std::uint64_t>(a.as_float()) == std::bit_cast<std::uint64_t>(b.as_float());
    case Kind::String: return a.as_str() == b.as_str();
    case Kind::Date: return a.as_date() == b.as_date();
    case Kind::DateTime:
      // The offset counts here, unlike in `eq3`.
      return a.as_datetime().ms == b.as_datetime().ms && a.as_datetime().offset == b.as_datetime().offset;
    case Kind::LocalDateTime: return a.as_local_datetime() == b.as_local_datetime();
    case Kind::List: return a.as_list() == b.as_list();
    case Kind::Map: return a.as_map() == b.as_map();
    case Kind::Node: return a.as_node() == b.as_node();
    case Kind::Rel: return a.as_rel() == b.as_rel();
    case Kind::Path: return a.as_path() == b.as_path();
  }
  return false;
}

Tri eq3(const Val& a, const Val& b) {
  Kind ka = a.kind(), kb = b.kind();
  // Any null operand makes the result Null, including null = null.
  if (ka == Kind::Null || kb == Kind::Null) return Tri::Null;
  // Equal exactly where the order finds the two equal, so that `=` never disagrees with `<=`
  // and `>=`; NaN equals nothing.
  if (a.is_number() && b.is_number()) return tri(!is_nan(a) && !is_nan(b) && cmp_numbers(a, b) == Cmp::Equal);
  // Requires one side to be a relationship. Two statement nodes fall through to plain node
  // equality.
  if (auto sa = stmt_of(a), sb = stmt_of(b); sa && sb && (ka == Kind::Rel || kb == Kind::Rel))
    return tri(*sa == *sb);
  if (ka != kb) return Tri::False;
  switch (ka) {
    case Kind::Bool: return tri(a.as_bool() == b.as_bool());
    case Kind::String: return tri(a.as_str() == b.as_str());
    case Kind::Date: return tri(a.as_date() == b.as_date());
    // Only the instant counts: the same moment at two offsets is equal.
    case Kind::DateTime: return tri(a.as_datetime().ms == b.as_datetime().ms);
    case Kind::LocalDateTime: return tri(a.as_local_datetime() == b.as_local_datetime());
    case Kind::List: return eq_lists(a.as_list(), b.as_list());
    case Kind::Path: return eq_lists(a.as_path(), b.as_path());
    case Kind::Map: return eq_maps(a.as_map(), b.as_map());
    case Kind::Node: return tri(a.as_node() == b.as_node());
    case Kind::Rel: return tri(a.as_rel() == b.as_rel());
    default: return Tri::False;
  }
}

// Gives Null for null, NaN and differently kinded operands (a string against an integer), and for
// maps, nodes, relationships and paths.
Cmp cmp3(const Val& a, const Val& b) {
  Kind ka = a.kind(), kb = b.kind();
  if (ka == Kind::Null || kb == Kind::Null) return Cmp::Null;
  if (a.is_number() && b.is_number()) return is_nan(a) || is_nan(b) ? Cmp::Null : cmp_numbers(a, b);
  if (ka != kb) return Cmp::Null;
  switch (ka) {
    case Kind::Bool: return cmp_of(a.as_bool(), b.as_bool());
    case Kind::String: return cmp_text(a.as_str(), b.as_str());
    case Kind::Date: return cmp_of(a.as_date(), b.as_date());
    case Kind::DateTime: return cmp_of(a.as_datetime().ms, b.as_datetime().ms);
    case Kind::LocalDateTime: return cmp_of(a.as_local_datetime(), b.as_local_datetime());
    case Kind::List: {
      const ValList& x = a.as_list();
      const ValList& y = b.as_list();
      std::size_t n = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < n; ++i)
        if (Cmp c = cmp3(x[i], y[i]); c != Cmp::Equal) return c;
      return cmp_of(x.size(), y.size());
    }
    default: return Cmp::Null;
  }
}

// A total order for sorting. Groups by kind are compared first. Within a group, numbers use
// NaN-last order, and nodes and relationships order by statement number.
Cmp order(const Val& a, const Val& b) {
  int ga = sort_group(a.kind()), gb = sort_group(b.kind());
  if (ga != gb) return cmp_of(ga, gb);
  switch (a.kind()) {
    case Kind::Int: case Kind::Float: return order_numbers(a, b);
    case Kind::List: return order_lists(a.as_list(), b.as_list());
    case Kind::Path: return order_lists(a.as_path(), b.as_path());
    case Kind::Map: return order_maps(a.as_map(), b.as_map());
    case Kind::Node: return order_nodes(a.as_node(), b.as_node());
    case Kind::Rel: return cmp_of(stmt_number(a.as_rel()), stmt_number(b.as_rel()));
    default: {
      Cmp c = cmp3(a, b);
      // The remaining groups each hold one kind, so `cmp3` is defined for them. Null is mapped to
      // Equal.
      return c == Cmp::Null ? Cmp::Equal : c;
    }
  }
}

void write_key(const Val& v, std::string& out) {
  // A one-letter prefix per kind keeps kinds apart in keys.
  switch (v.kind()) {
    case Kind::Null: out += 'N'; return;
    case Kind::Bool: out += v.as_bool() ? "Btrue" : "Bfalse"; return;
    case Kind::Int: out += 'n'; out += std::to_string(v.as_int()); return;
    case Kind::Float: write_float_key(v.as_float(), out); return;
    case Kind::String:
      // The length prefix ("S1:a") keeps a string's text, even one containing commas or brackets,
      // from running into the next key.
      out += 'S';
      out += std::to_string(v.as_str().size());
      out += ':';
      out += v.as_str();
      return;
    case Kind::Date: out += 'D'; out += std::to_string(v.as_date()); return;
    case Kind::DateTime: out += 'T'; out += std::to_string(v.as_datetime().ms); return;
    case Kind::LocalDateTime: out += 'L'; out += std::to_string(v.as_local_datetime()); return;
    case Kind::List:
      out += '[';
      write_list_keys(v.as_list(), out);
      out += ']';
      return;
    case Kind::Map:
      out += '{';
      for (const auto& [k, x] : v.as_map()) {
        out += std::to_string(k.size());
        out += ':';
        out += k;
        out += '=';
        write_key(x, out);
        out += ',';
      }
      out += '}';
      return;
    case Kind::Node:
      // A statement node and a relationship both write 'E' plus the statement number. They
      // therefore share a key, in line with `eq3`.
      if (auto* s = v.as_node().as<cv::Stmt>()) {
        out += 'E';
        out += std::to_string(s->eid.number());
      } else {
        out += 'V';
        out += v.as_node().lexical();
      }
      return;
    case Kind::Rel: out += 'E'; out += std::to_string(stmt_number(v.as_rel())); return;
    case Kind::Path:
      out += 'P';
      write_list_keys(v.as_path(), out);
      out += ';';
      return;
  }
}

std::string key_of(const Val& v) {
  std::string out;
  write_key(v, out);
  return out;
}

// The hash is taken over the key string, so values with one grouping key hash the same.
std::size_t hash_key(const Val& v) { return std::hash<std::string>{}(key_of(v)); }

std::string fmt_float(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  // Small integral values print with ".0", for example 5.0 prints as "5.0".
  if (x == std::trunc(x) && std::fabs(x) < 1e15) return fixed_text(x) + ".0";
  // The shortest digits that read back as `x` come from the scientific form; the fixed form
  // would write every digit of the binary value (2^64 as 18446744073709551616).
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  std::string out;
  // The sign is taken off the mantissa, so the digit handling below sees digits only.
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  int exp = 0;
  const std::string_view exp_text = sci.substr(e_at + 1);
  // `from_chars` for int accepts '-' but not '+', so a leading '+' is skipped.
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exp);
  // digits d1 d2 ... stand for d1.d2... times ten to the `exp`.
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  // Example: 1e19 has digits "1" and whole 20, and pads to "1" followed by 19 zeros. 123.45 has
  // digits "12345" and whole 3, and splits to "123.45".
  const auto whole = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
    return out;
  }
  out.append(digits, 0, whole);
  out += '.';
  out.append(digits, whole);
  return out;
}

std::string Val::to_display() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return as_bool() ? "true" : "false";
    case Kind::Int: return std::to_string(as_int());
    case Kind::Float: return fmt_float(as_float());
    case Kind::String: return as_str();
    case Kind::Date: return cv::format_date(as_date());
    case Kind::DateTime: return cv::format_datetime(as_datetime().ms, as_datetime().offset);
    case Kind::LocalDateTime: return cv::format_datetime(as_local_datetime(), std::nullopt);
    case Kind::List: {
      std::string out = "[";
      bool first = true;
      for (const Val& v : as_list()) {
        if (!first) out += ", ";
        first = false;
        display_inner(v, out);
      }
      return out + "]";
    }
    case Kind::Map: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : as_map()) {
        if (!first) out += ", ";
        first = false;
        out += k;
        out += ": ";
        display_inner(v, out);
      }
      return out + "}";
    }
    case Kind::Node: return as_node().lexical();
    // A relationship displays as its statement term, the statement prefix followed by its number.
    // A path displays only as a placeholder.
    case Kind::Rel: return std::string(cv::kStmtPrefix) + std::to_string(stmt_number(as_rel()));
    case Kind::Path: return "<path>";
  }
  return {};
}

Val Val::from_literal(const qn_core::Value& v) {
  struct Visit {
    // A transaction read as a literal is its number.
    Val operator()(const cv::Tx& t) const { return integer(static_cast<std::int64_t>(t.n)); }
    Val operator()(const cv::Int& i) const { return integer(i.v); }
    Val operator()(const cv::Bool& b) const { return boolean(b.v); }
    Val operator()(const cv::DateTime& d) const {
      return d.tz ? datetime(d.ms, *d.tz) : local_datetime(d.ms);
    }
    Val operator()(const cv::Date& d) const { return date(d.days); }
    Val operator()(const cv::Str& s) const { return str(s.s); }
    Val operator()(const cv::LangStr& s) const { return str(s.lex); }
    Val operator()(const cv::Typed& t) const {
      // An xsd:integer lexical that fits in 64 bits becomes an Int. One that does not parse as a
      // number at all goes on to the checks below.
      if (t.datatype == cv::kXsdInteger) {
        if (auto i = parse_int_lexical(t.lex)) return integer(*i);
        // Past 64 bits an integer is the double nearest to it, the number SPARQL compares.
        if (auto x = cv::typed_number(t.lex, t.datatype)) return flt(*x);
      }
      // A valid xsd:date literal is kept as its text through `zoned_date`. `to_term` turns such a
      // string back into an xsd:date literal.
      if (t.datatype == cv::kXsdDate && cv::parse_date(t.lex)) return zoned_date(t.lex);
      return str(t.lex);
    }
    Val operator()(const cv::Double& d) const { return flt(d.v); }
    Val operator()(const cv::Decimal& d) const {
      double x = 0;
      auto r = std::from_chars(d.text.data(), d.text.data() + d.text.size(), x);
      // Decimal text that does not parse in full becomes NaN.
      if (r.ec != std::errc() || r.ptr != d.text.data() + d.text.size()) return flt(std::nan(""));
      return flt(x);
    }
    // IRIs and entity terms read as literals become their lexical text.
    Val operator()(const cv::Iri& i) const { return str(i.iri); }
    Val operator()(const cv::Node&) const { return str(v_.lexical()); }
    Val operator()(const cv::BNode&) const { return str(v_.lexical()); }
    Val operator()(const cv::Stmt&) const { return str(v_.lexical()); }
    const qn_core::Value& v_;
  };
  return std::visit(Visit{v}, v.variant());
}

Val Val::from_entity(const qn_core::Value& v) {
  // A transaction named where an entity stands is that transaction, as the store holds it; only
  // as a property value does it read as its number.
  if (v.is<cv::Iri>() || v.is<cv::Node>() || v.is<cv::BNode>() || v.is<cv::Stmt>() || v.is<cv::Tx>()) return node(v);
  return from_literal(v);
}

std::optional<qn_core::Value> Val::to_term() const {
  // Null, lists, maps, nodes, relationships and paths have no single term and give nullopt.
  switch (kind()) {
    case Kind::Bool: return qn_core::Value(cv::Bool{as_bool()});
    // An integer is stored in its canonical form.
    case Kind::Int: return qn_core::Value(cv::Int{as_int()}).canonical();
    case Kind::Float: return qn_core::Value(cv::Double{as_float()});
    case Kind::String:
      if (is_zoned_date()) return qn_core::Value::literal(as_str(), cv::kXsdDate, std::nullopt);
      return qn_core::Value(cv::Str{as_str()});
    case Kind::Date: return qn_core::Value(cv::Date{as_date()});
    case Kind::DateTime: return qn_core::Value(cv::DateTime{as_datetime().ms, as_datetime().offset});
    case Kind::LocalDateTime: return qn_core::Value(cv::DateTime{as_local_datetime(), std::nullopt});
    default: return std::nullopt;
  }
}

void sort_vals(ValList& items) {
  // Sorts by `order`: kinds in group order, numbers by exact value, and nulls last.
  merge_sort(items, [](const Val& a, const Val& b) { return order(a, b) == Cmp::Less; });
}

}  // namespace qn_cypher::value
