#pragma once

// The value the Cypher engine computes with. Every variable of a row, every converted parameter
// and every intermediate result is a `Val`. The operations here give the engine its Cypher
// semantics: three-valued equality and comparison, the total order of sorting and the key text
// of grouping. All of them are pure: they read no storage and never fail.
//
// `order` compares Int with Int exactly and every other pair of numbers as doubles, so past 2^53
// it is not a strict weak ordering (9007199254740993 = 9007199254740992.0 = 9007199254740992, yet
// 9007199254740993 > 9007199254740992). Sort with `merge_sort` below, never `std::sort`, whose
// unguarded partition may read out of bounds under such a comparator.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qn-core/id.h"
#include "qn-core/value.h"

namespace qn_cypher::value {

class Val;

// Three-valued results: null is "unknown".
enum class Tri : std::uint8_t { False, True, Null };
enum class Cmp : std::int8_t { Less = -1, Equal = 0, Greater = 1, Null = 2 };

using ValList = std::vector<Val>;
// Sorted by key in byte order.
using ValMap = std::map<std::string, Val, std::less<>>;

struct DateV { std::int64_t days; };
struct DateTimeV { std::int64_t ms; std::int16_t offset; };  // instant and zone offset in minutes
struct LocalDateTimeV { std::int64_t ms; };
// A relationship: the identifier of the statement that carries it (tag STMT).
struct RelV { qn_core::ObjectId id; };
// Nodes and relationships alternating, starting and ending with a node.
struct PathV { ValList items; };

class Val {
 public:
  // The order is the kind numbering.
  enum class Kind : std::uint8_t {
    Null, Bool, Int, Float, String, Date, DateTime, LocalDateTime, List, Map, Node, Rel, Path
  };
  using Variant = std::variant<std::monostate, bool, std::int64_t, double, std::string, DateV,
                               DateTimeV, LocalDateTimeV, ValList, ValMap, qn_core::Value, RelV,
                               PathV>;

  Val() = default;
  static Val null() { return Val(); }
  static Val boolean(bool b) { return Val(Variant(std::in_place_index<1>, b)); }
  static Val integer(std::int64_t i) { return Val(Variant(std::in_place_index<2>, i)); }
  static Val flt(double d) { return Val(Variant(std::in_place_index<3>, d)); }
  static Val str(std::string s) { return Val(Variant(std::in_place_index<4>, std::move(s))); }
  static Val date(std::int64_t days) { return Val(Variant(DateV{days})); }
  static Val datetime(std::int64_t ms, std::int16_t offset) { return Val(Variant(DateTimeV{ms, offset})); }
  static Val local_datetime(std::int64_t ms) { return Val(Variant(LocalDateTimeV{ms})); }
  static Val list(ValList items) { return Val(Variant(std::move(items))); }
  static Val map(ValMap entries) { return Val(Variant(std::move(entries))); }
  // Requires: `v` is an IRI, node, blank node or statement value.
  static Val node(qn_core::Value v) { return Val(Variant(std::move(v))); }
  static Val rel(qn_core::ObjectId stmt) { return Val(Variant(RelV{stmt})); }
  static Val path(ValList items) { return Val(Variant(PathV{std::move(items)})); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_number() const { return kind() == Kind::Int || kind() == Kind::Float; }

  // The payload of each kind; Requires: the value is of that kind.
  bool as_bool() const { return std::get<1>(v_); }
  std::int64_t as_int() const { return std::get<2>(v_); }
  double as_float() const { return std::get<3>(v_); }
  // An Int or a Float as a double.
  double as_double() const { return kind() == Kind::Int ? static_cast<double>(as_int()) : as_float(); }
  const std::string& as_str() const { return std::get<4>(v_); }
  std::int64_t as_date() const { return std::get<5>(v_).days; }
  const DateTimeV& as_datetime() const { return std::get<6>(v_); }
  std::int64_t as_local_datetime() const { return std::get<7>(v_).ms; }
  const ValList& as_list() const { return std::get<8>(v_); }
  ValList& as_list() { return std::get<8>(v_); }
  const ValMap& as_map() const { return std::get<9>(v_); }
  ValMap& as_map() { return std::get<9>(v_); }
  const qn_core::Value& as_node() const { return std::get<10>(v_); }
  qn_core::ObjectId as_rel() const { return std::get<11>(v_).id; }
  const ValList& as_path() const { return std::get<12>(v_).items; }

  const Variant& variant() const { return v_; }

  // The text form used by `tostring` and string concatenation.
  std::string to_display() const;

  // A stored literal as the engine sees it (see the table in value.cpp).
  static Val from_literal(const qn_core::Value& v);
  // An entity (IRI, node, blank node, statement) as a node, any other value as `from_literal`.
  static Val from_entity(const qn_core::Value& v);
  // The stored value of a scalar; none for null, lists, maps, nodes, relationships and paths.
  std::optional<qn_core::Value> to_term() const;

  // Identity of representation, not Cypher equality (that is `eq3`): the same kind and payload,
  // floats bit for bit, so that a value always equals its copy (NaN included).
  friend bool operator==(const Val& a, const Val& b);

 private:
  explicit Val(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

// The statement number of a statement identifier (the payload above the tag).
inline std::uint64_t stmt_number(qn_core::ObjectId id) { return id.payload(); }

// Three-valued equality: null when either side is null, or a null inside lists and maps decides.
Tri eq3(const Val& a, const Val& b);
// Three-valued comparison for `<` and friends: null when the pair is not comparable.
Cmp cmp3(const Val& a, const Val& b);
// The total order of sorting: kinds in their sort groups, null last. Never null.
Cmp order(const Val& a, const Val& b);
// Appends the canonical key text: equal keys exactly for the values grouping treats as one.
void write_key(const Val& v, std::string& out);
std::string key_of(const Val& v);
// Hash of the key text, for the hash tables of grouping and de-duplication.
std::size_t hash_key(const Val& v);

// NaN, Infinity, -Infinity; integral below 1e15 with one decimal ("3.0"); otherwise the
// shortest round-trip text in plain notation.
std::string fmt_float(double x);

// A stable merge sort that stays within bounds and terminates whatever the comparator does:
// it only ever asks `less(b, a)` of two elements of ranges it has already bounded, so a
// comparator that is not a strict weak ordering (`order` past 2^53) gives some permutation of
// the input, never undefined behaviour. `less(x, y)` is true when x must come before y.
template <class T, class Less>
void merge_sort(std::vector<T>& items, Less less) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buf;
  buf.reserve(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    buf.clear();
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid;
      // Stable: an element of the right run moves ahead only when it is strictly less.
      while (i < mid && j < hi) {
        if (less(items[j], items[i])) buf.push_back(std::move(items[j++]));
        else buf.push_back(std::move(items[i++]));
      }
      while (i < mid) buf.push_back(std::move(items[i++]));
      while (j < hi) buf.push_back(std::move(items[j++]));
    }
    items.swap(buf);
  }
}

// Sorts values ascending by `order`, stably.
void sort_vals(ValList& items);

}  // namespace qn_cypher::value
