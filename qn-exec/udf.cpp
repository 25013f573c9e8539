#include "qn-exec/udf.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "qn-core/codec.h"

namespace qn_exec::udf {

void put_u64(Key& k, std::uint64_t x) {
  for (int shift = 56; shift >= 0; shift -= 8) k.push_back(static_cast<std::uint8_t>(x >> shift));
}

namespace {

using qn_core::Tag;
namespace v = qn_core::value;

void put_flipped(Key& k, std::int64_t x) { put_u64(k, static_cast<std::uint64_t>(x) ^ (std::uint64_t{1} << 63)); }

Key with_class(ValueClass c) { return Key{static_cast<std::uint8_t>(c)}; }

Key u64_key(ValueClass c, std::uint64_t x) {
  Key k = with_class(c);
  put_u64(k, x);
  return k;
}

Key flipped_key(ValueClass c, std::int64_t x) {
  Key k = with_class(c);
  put_flipped(k, x);
  return k;
}

Key node_key(std::uint8_t sub_kind, std::uint64_t n) {
  Key k = with_class(ValueClass::Node);
  k.push_back(sub_kind);
  put_u64(k, n);
  return k;
}

Key lang_key(std::string_view lex, std::string_view lang) {
  Key k = str_key(static_cast<std::uint8_t>(ValueClass::LangStr), lex);
  k.push_back(0);
  k.insert(k.end(), lang.begin(), lang.end());
  return k;
}

// A number whose double is unknown: after every number, NaN included.
Key unusable_number_key() {
  Key k = with_class(ValueClass::Number);
  k.insert(k.end(), 16, 0xFF);
  return k;
}

// Where a number's floor lies against the 64 bits of a key's integer part.
enum class Reach { Within, Above, Below };

constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();

// The number key of integer part i (saturated where `reach` says) and double x. The integer
// part saturates at the ends of its range, so one byte more keeps an end apart from the floors
// beyond it: after the highest part for a floor above it (the longer key sorts after), and after
// the lowest part for that integer itself (a floor below it, without the byte, sorts before).
Key number_key(std::int64_t i, double x, Reach reach) {
  Key k = with_class(ValueClass::Number);
  std::uint64_t bits = 0;
  if (std::isnan(x)) {
    bits = ~std::uint64_t{0};
  } else {
    if (x == 0) x = 0.0;  // -0 keys as +0
    bits = std::bit_cast<std::uint64_t>(x);
    bits = (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
  }
  put_u64(k, bits);
  put_flipped(k, i);
  if (!std::isnan(x) && (reach == Reach::Above || (reach == Reach::Within && i == kMinInt))) k.push_back(0);
  return k;
}

}  // namespace

Key str_key(std::uint8_t cls, std::string_view bytes) {
  Key k{cls};
  k.insert(k.end(), bytes.begin(), bytes.end());
  return k;
}

Key num_key(std::int64_t i, double x) { return number_key(i, x, Reach::Within); }

Key double_key(double x) {
  if (std::isnan(x)) return number_key(kMinInt, x, Reach::Below);
  double f = std::floor(x);
  if (f >= 9223372036854775808.0) return number_key(kMaxInt, x, Reach::Above);
  if (f < -9223372036854775808.0) return number_key(kMinInt, x, Reach::Below);
  return number_key(static_cast<std::int64_t>(f), x, Reach::Within);
}

namespace {

// A typed literal that denotes the number `x` (see qn_core::value::typed_number). An integer
// form keeps its exact value in the integer part, saturated beyond 64 bits, so integers that
// round to one double still order and compare exactly.
Key typed_number_key(std::string_view lex, double x) {
  if (lex.empty() || lex.find_first_of(".eE") != std::string_view::npos) return double_key(x);
  std::string_view digits = lex[0] == '+' ? lex.substr(1) : lex;
  std::int64_t i = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
  if (ec == std::errc::result_out_of_range)
    return digits[0] == '-' ? number_key(kMinInt, x, Reach::Below) : number_key(kMaxInt, x, Reach::Above);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return double_key(x);
  return num_key(i, x);
}

// The minutes in a day, and the most a zone moves a date's start either way.
constexpr std::int64_t kDayMinutes = 1440;
constexpr std::int64_t kZoneReach = 14 * 60;

// A date with a zone, keyed by the instant it starts.
std::optional<Key> zoned_date_key(std::string_view lex) {
  auto ymd = v::parse_ymd(lex);
  if (!ymd) return std::nullopt;
  auto zone = v::parse_tz(ymd->rest);
  auto days = v::parse_date(lex);
  if (!zone || !zone->offset || !days) return std::nullopt;
  // The day starts at its midnight less the zone's offset, which is less than a day.
  std::int64_t day = *days;
  std::int64_t minute = -*zone->offset;
  if (minute < 0) {
    --day;
    minute += kDayMinutes;
  }
  Key k = flipped_key(ValueClass::ZonedDate, day);
  k.push_back(static_cast<std::uint8_t>(minute >> 8));
  k.push_back(static_cast<std::uint8_t>(minute & 0xFF));
  return k;
}

// The key of a typed literal that denotes no number.
Key typed_key(std::string_view lex, std::optional<std::string_view> datatype) {
  if (datatype && *datatype == v::kXsdDate)
    if (auto k = zoned_date_key(lex)) return std::move(*k);
  return str_key(static_cast<std::uint8_t>(ValueClass::Typed), lex);
}

std::int64_t read_flipped(const Key& k, std::size_t at) {
  std::uint64_t x = 0;
  for (std::size_t i = 0; i < 8; ++i) x = (x << 8) | k[at + i];
  return static_cast<std::int64_t>(x ^ (std::uint64_t{1} << 63));
}

// An instant as a day since 1970-01-01 in UTC and a minute of that day, in their order.
struct Instant {
  std::int64_t day, minute;
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// The instants at which a date (class 8) or a zoned date (class 12) may start: a date
// without a zone starts within 14 hours of its midnight in UTC.
struct Span {
  Instant lo, hi;
};

std::optional<Span> date_span(const Key& k) {
  if (k.size() == 9 && k[0] == static_cast<std::uint8_t>(ValueClass::Date)) {
    std::int64_t day = read_flipped(k, 1);  // within [-2^59, 2^59): one less still fits
    return Span{{day - 1, kDayMinutes - kZoneReach}, {day, kZoneReach}};
  }
  if (k.size() == 11 && k[0] == static_cast<std::uint8_t>(ValueClass::ZonedDate)) {
    Instant start{read_flipped(k, 1), k[9] << 8 | k[10]};
    return Span{start, start};
  }
  return std::nullopt;
}

}  // namespace

std::optional<ValueClass> typed_class(std::string_view lex, std::string_view datatype) {
  if (v::typed_number(lex, datatype)) return ValueClass::Number;
  if (datatype == v::kXsdDate && zoned_date_key(lex)) return ValueClass::ZonedDate;
  for (std::string_view read : {v::kXsdInteger, v::kXsdDecimal, v::kXsdDouble, v::kXsdBoolean, v::kXsdDate,
                                v::kXsdDateTime})
    if (datatype == read) return std::nullopt;
  return ValueClass::Typed;
}

std::optional<ValueClass> value_class(const qn_core::Value& value) {
  qn_core::Value c = value.canonical();
  return std::visit(
      [](const auto& n) -> std::optional<ValueClass> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, v::Iri>) return ValueClass::Iri;
        else if constexpr (std::is_same_v<T, v::Node> || std::is_same_v<T, v::BNode>) return ValueClass::Node;
        else if constexpr (std::is_same_v<T, v::Stmt>) return ValueClass::Stmt;
        else if constexpr (std::is_same_v<T, v::Tx>) return ValueClass::Tx;
        else if constexpr (std::is_same_v<T, v::Bool>) return ValueClass::Bool;
        else if constexpr (std::is_same_v<T, v::DateTime>) return ValueClass::DateTime;
        else if constexpr (std::is_same_v<T, v::Date>) return ValueClass::Date;
        else if constexpr (std::is_same_v<T, v::Str>) return ValueClass::Str;
        else if constexpr (std::is_same_v<T, v::LangStr>) return ValueClass::LangStr;
        else if constexpr (std::is_same_v<T, v::Typed>) return typed_class(n.lex, n.datatype);
        else return ValueClass::Number;  // an integer, a double or a decimal
      },
      c.variant());
}

std::optional<bool> effective_bool(const qn_core::Value& value) {
  qn_core::Value c = value.canonical();
  if (const auto* b = c.as<v::Bool>()) return b->v;
  if (const auto* s = c.as<v::Str>()) return !s->s.empty();
  if (const auto* s = c.as<v::LangStr>()) return !s->lex.empty();
  if (const auto* i = c.as<v::Int>()) return i->v != 0;
  if (const auto* d = c.as<v::Double>()) return d->v != 0 && !std::isnan(d->v);
  if (const auto* d = c.as<v::Decimal>()) {
    auto x = qn_core::value::parse_number(d->text);
    return x && *x != 0;
  }
  const auto* t = c.as<v::Typed>();
  if (!t) return std::nullopt;
  if (auto x = v::typed_number(t->lex, t->datatype)) return *x != 0 && !std::isnan(*x);
  // An ill-typed boolean or number is false; a literal of another datatype has no truth value.
  for (std::string_view read : {v::kXsdInteger, v::kXsdDecimal, v::kXsdDouble, v::kXsdBoolean})
    if (t->datatype == read) return false;
  return std::nullopt;
}

std::optional<bool> date_order(const Key& a, const Key& b, std::int64_t op) {
  auto x = date_span(a);
  auto y = date_span(b);
  if (!x || !y || a[0] == b[0]) return std::nullopt;
  // Definitely true, definitely false, or open.
  auto decide = [](bool yes, bool no) -> std::optional<bool> {
    if (yes) return true;
    if (no) return false;
    return std::nullopt;
  };
  switch (op) {
    case 2: return decide(x->hi < y->lo, x->lo >= y->hi);
    case 3: return decide(x->hi <= y->lo, x->lo > y->hi);
    case 4: return decide(x->lo > y->hi, x->hi <= y->lo);
    case 5: return decide(x->lo >= y->hi, x->hi < y->lo);
    default: return std::nullopt;
  }
}

Key value_key(const qn_core::Value& value) {
  qn_core::Value c = value.canonical();
  return std::visit(
      [](const auto& n) -> Key {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, v::Iri>) return str_key(2, n.iri);
        else if constexpr (std::is_same_v<T, v::Node>) return node_key(1, n.n);
        else if constexpr (std::is_same_v<T, v::BNode>) return node_key(2, n.n);
        else if constexpr (std::is_same_v<T, v::Stmt>) return u64_key(ValueClass::Stmt, n.eid.number());
        else if constexpr (std::is_same_v<T, v::Tx>) return u64_key(ValueClass::Tx, n.n);
        else if constexpr (std::is_same_v<T, v::Int>) return num_key(n.v, static_cast<double>(n.v));
        else if constexpr (std::is_same_v<T, v::Bool>) return Key{6, static_cast<std::uint8_t>(n.v ? 1 : 0)};
        else if constexpr (std::is_same_v<T, v::DateTime>) return flipped_key(ValueClass::DateTime, n.ms);
        else if constexpr (std::is_same_v<T, v::Date>) return flipped_key(ValueClass::Date, n.days);
        else if constexpr (std::is_same_v<T, v::Str>) return str_key(9, n.s);
        else if constexpr (std::is_same_v<T, v::LangStr>) return lang_key(n.lex, n.lang);
        else if constexpr (std::is_same_v<T, v::Typed>) {
          auto x = v::typed_number(n.lex, n.datatype);
          return x ? typed_number_key(n.lex, *x) : typed_key(n.lex, n.datatype);
        }
        else if constexpr (std::is_same_v<T, v::Double>) return double_key(n.v);
        else {
          auto x = qn_core::value::parse_number(n.text);
          if (!x) return unusable_number_key();
          return double_key(*x);
        }
      },
      c.variant());
}

std::optional<Key> sort_key(qn_core::ObjectId id, std::optional<std::string_view> lex,
                            std::optional<double> num, std::optional<std::string_view> lang) {
  switch (id.tag_bits()) {
    case static_cast<std::uint8_t>(Tag::IRI):
      if (!lex) return std::nullopt;
      return str_key(2, *lex);
    case static_cast<std::uint8_t>(Tag::NODE):
    case static_cast<std::uint8_t>(Tag::BNODE):
      return node_key(id.tag_bits(), id.payload());
    case static_cast<std::uint8_t>(Tag::STMT): return u64_key(ValueClass::Stmt, id.payload());
    case static_cast<std::uint8_t>(Tag::TX): return u64_key(ValueClass::Tx, id.payload());
    case static_cast<std::uint8_t>(Tag::INT): {
      auto n = id.signed_payload();
      return num_key(n, static_cast<double>(n));
    }
    case static_cast<std::uint8_t>(Tag::BOOL): return Key{6, static_cast<std::uint8_t>(id.payload() & 0xFF)};
    case static_cast<std::uint8_t>(Tag::DATETIME): return flipped_key(ValueClass::DateTime, id.as_i64() >> 15);
    case static_cast<std::uint8_t>(Tag::DATE): return flipped_key(ValueClass::Date, id.signed_payload());
    case static_cast<std::uint8_t>(Tag::SHORT_STR): {
      auto d = qn_core::codec::decode_inline(id);
      if (!d || !*d) return std::nullopt;
      const auto* s = (*d)->as<v::Str>();
      if (!s) return std::nullopt;
      return str_key(9, s->s);
    }
    case static_cast<std::uint8_t>(Tag::STR):
      if (!lex) return std::nullopt;
      return str_key(9, *lex);
    case static_cast<std::uint8_t>(Tag::LANG_STR):
      if (!lex) return std::nullopt;
      return lang_key(*lex, lang.value_or(""));
    case static_cast<std::uint8_t>(Tag::TYPED):
      if (!lex) return std::nullopt;
      // Only a typed literal that denotes a number has one stored.
      if (num) return typed_number_key(*lex, *num);
      return typed_key(*lex, lang);
    case static_cast<std::uint8_t>(Tag::DOUBLE):
    case static_cast<std::uint8_t>(Tag::DECIMAL):
      if (!num) return unusable_number_key();
      return double_key(*num);
    default:
      return std::nullopt;
  }
}

std::optional<bool> bool_of_key(const Key& key) {
  if (key.size() != 2 || key[0] != static_cast<std::uint8_t>(ValueClass::Bool) || key[1] > 1) return std::nullopt;
  return key[1] == 1;
}

std::optional<Key> vkey(const qn_core::exec::SqlValue& value, std::int64_t hint) {
  const auto* i = value.as_integer();
  const auto* r = value.as_real();
  const auto* t = value.as_text();
  switch (hint) {
    case 0:
      if (t) return str_key(9, *t);
      if (const auto* b = value.as_blob(); b && bool_of_key(*b)) return *b;
      [[fallthrough]];
    case 5:
      if (i) return num_key(*i, static_cast<double>(*i));
      if (r) return double_key(*r);
      if (is_nan_cell(value)) return *value.as_blob();
      if (t && hint == 5) {
        auto x = qn_core::value::parse_number(*t);
        if (!x) return std::nullopt;
        return double_key(*x);
      }
      return std::nullopt;
    case 6:
      if (i) return Key{6, static_cast<std::uint8_t>(*i != 0 ? 1 : 0)};
      return std::nullopt;
    case 2:  // the IRI of a node is the node
      if (t) return value_key(qn_core::Value::iri(*t));
      return std::nullopt;
    case 9:
      if (t) return str_key(9, *t);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace qn_exec::udf
