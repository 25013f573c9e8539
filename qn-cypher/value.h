#pragma once

// The value the Cypher engine computes with. Every variable of a row, every converted parameter
// and every intermediate result is a `Val`. The operations here give the engine its Cypher
// semantics: three-valued equality and comparison, the total order of sorting and the key text
// of grouping. All of them are pure: they read no storage and never fail.
//
// `cmp3` and `order` compare numbers by their exact values, an Int with a Float too (never the
// Int rounded to a double), so 9007199254740993 > 9007199254740992.0 and 9223372036854775807 <
// 2.0^63; `eq3` finds an Int and a Float equal exactly when their values are (-2^63 equals
// -2.0^63). Grouping keys (`write_key`) still keep an Int and a Float apart beyond 9e18.

#include <atomic>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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

struct DateTimeV { std::int64_t ms; std::int16_t offset; };  // instant and zone offset in minutes

// The deepest nesting of lists and maps a value may have. Every walk over a value (copying,
// destroying, comparing, key text, the result value and its JSON) recurses once per level, so
// this bound is what keeps each of them within a thread's stack (1 MiB is plenty); the
// evaluator refuses a deeper value with "value nests too deeply" as soon as it is built.
inline constexpr std::uint32_t kMaxDepth = 1000;
// The longest text a value built at run time may hold: SQLite's own bound on one value, which
// no stored value exceeds.
inline constexpr std::size_t kMaxTextBytes = 1000000000;
// The most elements a list built at run time may hold: as many as `range` may produce.
inline constexpr std::size_t kMaxListItems = 50000000;

// A value is 16 bytes: its kind, a datetime's offset, a list's or map's depth and one word,
// which holds a scalar or points to a payload on the heap (a text, the elements of a list or
// path, the entries of a map, a node's stored value). A payload is shared by the copies of its
// value and never changed while shared: copying a value costs a count, and the mutable
// accessors copy a shared payload first. Counts are atomic, so copies of one value may live in
// several threads.
class Val {
 public:
  // The order is the kind numbering.
  enum class Kind : std::uint8_t {
    Null, Bool, Int, Float, String, Date, DateTime, LocalDateTime, List, Map, Node, Rel, Path
  };

  Val() noexcept = default;
  // g++ 12 takes a value moved inside a std::variant for one that may be uninitialized; clang
  // has no such warning and would warn about the unknown option.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  Val(const Val& o) noexcept : kind_(o.kind_), offset_(o.offset_), depth_(o.depth_), word_(o.word_) { retain(); }
  Val(Val&& o) noexcept : kind_(o.kind_), offset_(o.offset_), depth_(o.depth_), word_(o.word_) {
    o.kind_ = Kind::Null;
    o.depth_ = 0;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  Val& operator=(const Val& o) noexcept {
    Val copy(o);
    swap(copy);
    return *this;
  }
  Val& operator=(Val&& o) noexcept {
    Val taken(std::move(o));
    swap(taken);
    return *this;
  }
  ~Val() { release(); }
  void swap(Val& o) noexcept {
    std::swap(kind_, o.kind_);
    std::swap(offset_, o.offset_);
    std::swap(depth_, o.depth_);
    std::swap(word_, o.word_);
  }

  static Val null() { return Val(); }
  static Val boolean(bool b) { return scalar(Kind::Bool, b ? 1 : 0); }
  static Val integer(std::int64_t i) { return scalar(Kind::Int, i); }
  static Val flt(double d) { return scalar(Kind::Float, std::bit_cast<std::int64_t>(d)); }
  static Val str(std::string s);
  static Val date(std::int64_t days) { return scalar(Kind::Date, days); }
  static Val datetime(std::int64_t ms, std::int16_t offset) {
    Val v = scalar(Kind::DateTime, ms);
    v.offset_ = offset;
    return v;
  }
  static Val local_datetime(std::int64_t ms) { return scalar(Kind::LocalDateTime, ms); }
  // A date with a zone: a string of its lexical form to every operation, stored as an
  // `xsd:date` (see `to_term`). Texts computed from it are plain strings.
  static Val zoned_date(std::string lex) {
    Val v = str(std::move(lex));
    v.offset_ = kZonedDateMark;
    return v;
  }
  // A list or map is one level deeper than its deepest element.
  static Val list(ValList items);
  static Val map(ValMap entries);
  // Requires: `v` is an IRI, node, blank node or statement value.
  static Val node(const qn_core::Value& v);
  static Val rel(qn_core::ObjectId stmt) { return scalar(Kind::Rel, static_cast<std::int64_t>(stmt.bits())); }
  static Val path(ValList items);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_number() const { return kind() == Kind::Int || kind() == Kind::Float; }
  // The nesting of lists and maps: 0 for a scalar, node or relationship, 1 for a path.
  std::uint32_t depth() const { return depth_; }

  // The payload of each kind; Requires: the value is of that kind.
  bool as_bool() const { return word_ != 0; }
  std::int64_t as_int() const { return word_; }
  double as_float() const { return std::bit_cast<double>(word_); }
  // An Int or a Float as a double.
  double as_double() const { return kind() == Kind::Int ? static_cast<double>(as_int()) : as_float(); }
  const std::string& as_str() const { return payload<std::string>(); }
  bool is_zoned_date() const { return kind() == Kind::String && offset_ == kZonedDateMark; }
  std::int64_t as_date() const { return word_; }
  DateTimeV as_datetime() const { return {word_, offset_}; }
  std::int64_t as_local_datetime() const { return word_; }
  const ValList& as_list() const { return payload<ValList>(); }
  const ValMap& as_map() const { return payload<ValMap>(); }
  // The elements or entries for a change, copied first while shared: for taking them out or
  // reordering them, as the recorded depth stays as it was.
  ValList& list_mut() { return own<ValList>(); }
  ValMap& map_mut() { return own<ValMap>(); }
  // Growing a string or list in place, the depth kept up to date; a shared payload is copied
  // into one of the final size. Requires: the kind.
  void append_text(std::string_view text);
  void push_item(Val v);
  void append_items(const ValList& more);
  const qn_core::Value& as_node() const { return payload<qn_core::Value>(); }
  qn_core::ObjectId as_rel() const { return qn_core::ObjectId(static_cast<std::uint64_t>(word_)); }
  const ValList& as_path() const { return payload<ValList>(); }

  // The text form used by `tostring` and string concatenation.
  std::string to_display() const;

  // A stored literal as the engine sees it (see the table in value.cpp).
  static Val from_literal(const qn_core::Value& v);
  // An entity (IRI, node, blank node, statement, transaction) as a node, any other value as
  // `from_literal`.
  static Val from_entity(const qn_core::Value& v);
  // The stored value of a scalar; none for null, lists, maps, nodes, relationships and paths.
  std::optional<qn_core::Value> to_term() const;

  // Identity of representation, not Cypher equality (that is `eq3`): the same kind and payload,
  // floats bit for bit, so that a value always equals its copy (NaN included).
  friend bool operator==(const Val& a, const Val& b);

 private:
  struct Counted {
    std::atomic<std::uint32_t> refs{1};
  };
  template <class T>
  struct Shared : Counted {
    explicit Shared(T v) : value(std::move(v)) {}
    T value;
  };

  // A string's `offset_` marks the lexical form of a zoned date.
  static constexpr std::int16_t kZonedDateMark = 1;

  static Val scalar(Kind k, std::int64_t word) {
    Val v;
    v.kind_ = k;
    v.word_ = word;
    return v;
  }
  template <class T>
  static Val boxed(Kind k, T value, std::uint32_t depth) {
    Val v;
    v.kind_ = k;
    v.depth_ = depth;
    v.word_ = reinterpret_cast<std::intptr_t>(static_cast<Counted*>(new Shared<T>(std::move(value))));
    return v;
  }
  bool on_heap() const {
    return kind_ == Kind::String || kind_ == Kind::List || kind_ == Kind::Map || kind_ == Kind::Node ||
           kind_ == Kind::Path;
  }
  Counted* counted() const { return reinterpret_cast<Counted*>(static_cast<std::intptr_t>(word_)); }
  template <class T>
  Shared<T>* shared() const {
    return static_cast<Shared<T>*>(counted());
  }
  template <class T>
  const T& payload() const {
    return shared<T>()->value;
  }
  // The payload for a change: copied first while another value shares it, with room for
  // `more` elements.
  template <class T>
  T& own(std::size_t more = 0) {
    Shared<T>* s = shared<T>();
    if (s->refs.load(std::memory_order_acquire) != 1) {
      T copy;
      if constexpr (requires { copy.reserve(more); }) {
        copy.reserve(s->value.size() + more);
        copy.insert(copy.end(), s->value.begin(), s->value.end());
      } else {
        copy = s->value;
      }
      auto* fresh = new Shared<T>(std::move(copy));
      release();
      word_ = reinterpret_cast<std::intptr_t>(static_cast<Counted*>(fresh));
      return fresh->value;
    }
    return s->value;
  }
  void retain() const {
    if (on_heap()) counted()->refs.fetch_add(1, std::memory_order_relaxed);
  }
  // Drops this value's share of its payload (freed with the last share); the kind stays.
  void release() noexcept;

  Kind kind_ = Kind::Null;
  std::int16_t offset_ = 0;
  std::uint32_t depth_ = 0;
  std::int64_t word_ = 0;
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
// comparator that is not a strict weak ordering gives some permutation of the input, never
// undefined behaviour. `less(x, y)` is true when x must come before y.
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
