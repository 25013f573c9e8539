#include "qn-exec/udf_fn.h"

#include <re2/re2.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "qn-core/codec.h"
#include "qn-core/iri.h"
#include "qn-core/mapping.h"
#include "qn-exec/decode.h"
#include "qn-exec/sqlgen/expr.h"
#include "qn-exec/udf_regex.h"
#include "qn-ir/unicode.h"

namespace qn_exec::udf_fn {

namespace {

using qn_core::Tag;
namespace v = qn_core::value;

using Args = std::span<const SqlValue>;
using Out = std::expected<SqlValue, std::string>;

constexpr std::int64_t kMsPerDay = 86400000;
constexpr double kTwo63 = 9223372036854775808.0;  // 2^63: past it no integer cell holds a number

const std::int64_t* int_arg(Args a, std::size_t i) { return i < a.size() ? a[i].as_integer() : nullptr; }
const std::string* text_arg(Args a, std::size_t i) { return i < a.size() ? a[i].as_text() : nullptr; }

// An integer, a real or the NaN cell, as a real.
std::optional<double> number_arg(Args a, std::size_t i) {
  if (i >= a.size()) return std::nullopt;
  return udf::number_of(a[i]);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string box(std::string_view lex, std::string_view tail) {
  std::string out;
  out.reserve(lex.size() + 1 + tail.size());
  out.append(lex);
  out += kBoxSeparator;
  out.append(tail);
  return out;
}

// The dateTime value of an inline identifier; none for anything else.
std::optional<v::DateTime> datetime_of(std::int64_t raw) {
  ObjectId id = ObjectId::from_i64(raw);
  if (!id.has_tag(Tag::DATETIME)) return std::nullopt;
  auto d = qn_core::codec::decode_inline(id);
  if (!d || !*d) return std::nullopt;
  const auto* dt = (*d)->as<v::DateTime>();
  if (!dt) return std::nullopt;
  return *dt;
}

std::optional<std::int64_t> digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Reading a number from a cast's text: the words true and false, an xsd:double form, or an
// xsd:decimal form.
std::optional<double> read_number(std::string_view s) {
  if (s == "true") return 1.0;
  if (s == "false") return 0.0;
  if (auto d = v::parse_double(s)) return *d;
  if (auto dec = v::canonical_decimal(s)) {
    double x = 0;
    auto [ptr, ec] = std::from_chars(dec->data(), dec->data() + dec->size(), x);
    if (ec == std::errc() || ec == std::errc::result_out_of_range) return x;
  }
  return std::nullopt;
}

SqlValue id_or_null(const Value& val) {
  auto id = inline_id(val);
  return id ? SqlValue::integer(id->as_i64()) : SqlValue::null();
}

// The integer a cast reads from a text. An integer form is that integer, of any size, and a
// decimal form its whole part, digit by digit: read through a double, a number past 2^53 would
// become another one. Any other number (true, false, a double form) is truncated while it fits
// 64 bits.
std::optional<Value> integer_cast(std::string_view s) {
  if (v::canonical_integer(s)) return Value::literal(s, v::kXsdInteger, std::nullopt);
  if (auto dec = v::canonical_decimal(s)) {
    // "-0.5" has the whole part "-0", which reads as 0.
    return Value::literal(std::string_view(*dec).substr(0, dec->find('.')), v::kXsdInteger, std::nullopt);
  }
  auto x = read_number(s);
  if (!x || !std::isfinite(*x) || *x >= kTwo63 || *x < -kTwo63) return std::nullopt;
  return Value(v::Int{static_cast<std::int64_t>(std::trunc(*x))});
}

// The decimal a cast reads from a text: a decimal or integer form as it is; any other finite
// number by the shortest decimal form that reads back as the same double.
std::optional<Value> decimal_cast(std::string_view s) {
  if (auto dec = v::canonical_decimal(s)) return Value(v::Decimal{std::move(*dec)});
  auto x = read_number(s);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  char buf[400];  // the longest fixed form of a double, 5e-324, has 327 characters
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *x, std::chars_format::fixed);
  if (ec != std::errc()) return std::nullopt;
  return Value::literal(std::string_view(buf, static_cast<std::size_t>(end - buf)), v::kXsdDecimal, std::nullopt);
}

// The date a cast reads from a text: a date form with its zone, or the day a dateTime form names
// on its own clock, with its zone.
std::optional<Value> date_cast(std::string_view s) {
  std::string day;
  if (s.find('T') != std::string_view::npos) {
    auto dt = v::parse_datetime(s);
    if (!dt) return std::nullopt;
    std::int64_t local = dt->ms + std::int64_t{dt->tz.value_or(0)} * 60000;
    day = v::format_date(floor_div(local, kMsPerDay)) + v::format_tz(dt->tz);
    s = day;
  }
  if (!v::parse_date(s)) return std::nullopt;
  return Value::literal(s, v::kXsdDate, std::nullopt);
}

// The dateTime a cast reads from a text: a dateTime form, or the midnight that starts a date on
// its own clock, with the date's zone.
std::optional<Value> datetime_cast(std::string_view s) {
  std::optional<v::ParsedDateTime> dt;
  if (s.find('T') != std::string_view::npos) {
    dt = v::parse_datetime(s);
  } else if (auto days = v::parse_date(s)) {
    auto zone = v::parse_tz(v::parse_ymd(s)->rest)->offset;
    std::int64_t ms = 0;
    if (__builtin_mul_overflow(*days, kMsPerDay, &ms) ||
        __builtin_sub_overflow(ms, std::int64_t{zone.value_or(0)} * 60000, &ms))
      return std::nullopt;
    dt = v::ParsedDateTime{ms, zone};
  }
  if (!dt || !v::datetime_in_range(dt->ms)) return std::nullopt;
  return Value(v::DateTime{dt->ms, dt->tz});
}

SqlValue cast_boolean(std::string_view s) {
  if (s == "1" || s == "true") return SqlValue::integer(1);
  if (s == "0" || s == "false") return SqlValue::integer(0);
  auto x = read_number(s);
  if (!x) return SqlValue::null();
  return SqlValue::integer(std::isnan(*x) || *x == 0 ? 0 : 1);
}

// --- bodies ---

Out langmatches_fn(Args a) {
  const auto* tag = text_arg(a, 0);
  const auto* range = text_arg(a, 1);
  if (!tag || !range) return SqlValue::null();
  return SqlValue::integer(lang_matches(*tag, *range) ? 1 : 0);
}

Out encode_uri_fn(Args a) {
  const auto* t = text_arg(a, 0);
  return t ? SqlValue::text(encode_for_uri(*t)) : SqlValue::null();
}

// The IRI a text names, resolved against the base (the second argument) when relative and
// without dot segments; none for a relative text with no base and for a result that is no
// valid IRI.
Out iri_fn(Args a) {
  const auto* t = text_arg(a, 0);
  if (!t) return SqlValue::null();
  const auto* base = text_arg(a, 1);
  auto iri = qn_core::iri::computed_iri(*t, base ? std::optional<std::string_view>(*base) : std::nullopt);
  return iri ? SqlValue::text(std::move(*iri)) : SqlValue::null();
}

Out replace_fn(Args a) {
  const auto* text = text_arg(a, 0);
  const auto* pattern = text_arg(a, 1);
  const auto* replacement = text_arg(a, 2);
  if (!text || !pattern || !replacement) return SqlValue::null();
  const auto* flags = text_arg(a, 3);
  auto re = udf::compile_regex(*pattern, flags ? std::string_view(*flags) : std::string_view());
  if (!re) return SqlValue::null();
  auto out = udf::regex_replace(*re, *text, *replacement);
  return out ? SqlValue::text(std::move(*out)) : SqlValue::null();
}

Out substr_fn(Args a) {
  const auto* text = text_arg(a, 0);
  auto start = number_arg(a, 1);
  if (!text || !start) return SqlValue::null();
  auto length = number_arg(a, 2);
  if (std::isnan(*start) || (length && std::isnan(*length))) return SqlValue::text("");
  double s = std::floor(*start + 0.5);
  double e = length ? s + std::floor(*length + 0.5) : std::numeric_limits<double>::infinity();
  std::string out;
  std::size_t i = 0;
  double pos = 1;
  while (i < text->size()) {
    auto d = qn_ir::unicode::decode(*text, i);
    if (pos >= e) break;
    if (pos >= s) out.append(*text, i, d.len);
    i += d.len;
    pos += 1;
  }
  return SqlValue::text(std::move(out));
}

// The text functions below see every byte of their arguments: SQLite's own length, substr
// and instr stop at a U+0000 inside a text.

std::int64_t char_count(std::string_view text) {
  std::int64_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) i += qn_ir::unicode::decode(text, i).len;
  return n;
}

// A body over two texts; NULL unless both arguments are texts.
template <class F>
udf::ScalarBody two_texts(F f) {
  return [f](Args a) -> Out {
    const auto* x = text_arg(a, 0);
    const auto* y = text_arg(a, 1);
    if (!x || !y) return SqlValue::null();
    return f(std::string_view(*x), std::string_view(*y));
  };
}

// qn_typed_num(lex, num): the number of a term row, which has one only when the term denotes
// a number; an integer stays exact while it fits 64 bits, and a zero has the sign of its
// lexical form (the number column keeps no negative zero).
Out typed_num_fn(Args a) {
  const auto* lex = text_arg(a, 0);
  auto num = number_arg(a, 1);
  if (!lex || !num) return SqlValue::null();
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(lex->data(), lex->data() + lex->size(), n);
  if (ec == std::errc() && ptr == lex->data() + lex->size()) return SqlValue::integer(n);
  if (*num == 0 && lex->starts_with('-')) return SqlValue::real(-0.0);
  return SqlValue::real(*num);
}

// qn_lit_num(x): the number a boxed literal denotes, read as the query's own constants are;
// NULL for a literal that denotes none.
Out lit_num_fn(Args a) {
  const auto* text = text_arg(a, 0);
  if (!text) return SqlValue::null();
  auto n = sqlgen::expr::number(unboxed_value(*text).canonical());
  if (!n) return SqlValue::null();
  // NaN travels as its own cell: SQLite would take a NaN real for NULL.
  if (const auto* r = n->as_real()) return udf::real_value(*r);
  return std::move(*n);
}

// qn_typed_int(lex, num): the exact integer of a term row that denotes an integer (see
// exact_integer); NULL for a row that denotes no number or another one.
Out typed_int_fn(Args a) {
  const auto* lex = text_arg(a, 0);
  if (!lex || a.size() < 2 || a[1].is_null()) return SqlValue::null();
  return exact_integer(*lex);
}

// qn_lit_int(x): the exact integer of a boxed literal of xsd:integer; NULL for any other.
Out lit_int_fn(Args a) {
  const auto* text = text_arg(a, 0);
  if (!text) return SqlValue::null();
  auto parts = unbox(*text);
  if (!parts.datatype || *parts.datatype != v::kXsdInteger) return SqlValue::null();
  return exact_integer(parts.lex);
}

// qn_lit_ebv(x): the effective boolean value of a boxed literal, as a constant's is read; NULL
// where it has none.
Out lit_ebv_fn(Args a) {
  const auto* text = text_arg(a, 0);
  if (!text) return SqlValue::null();
  auto b = udf::effective_bool(unboxed_value(*text));
  return b ? SqlValue::integer(*b ? 1 : 0) : SqlValue::null();
}

// qn_iri_id(text): the identifier of the node, blank node, statement or transaction an IRI's text
// names, NULL for every other IRI.
Out iri_id_fn(Args a) {
  const auto* text = text_arg(a, 0);
  if (!text) return SqlValue::null();
  const Value val = Value::iri(*text).canonical();
  if (val.is<v::Iri>()) return SqlValue::null();
  auto id = inline_id(val);
  return id ? SqlValue::integer(id->as_i64()) : SqlValue::null();
}

// qn_arith(x, y, op), op 1 +, 2 -, 3 *, 4 /, over integers, reals and the NaN cell: integers
// stay integers while the result fits 64 bits; a division of integers is a real division and
// by zero has no answer; everything else is IEEE double arithmetic (a double divided by zero
// is an infinity or NaN).
Out arith_fn(Args a) {
  const auto* op = int_arg(a, 2);
  if (!op || a.size() < 2) return SqlValue::null();
  const auto* xi = int_arg(a, 0);
  const auto* yi = int_arg(a, 1);
  if (xi && yi) {
    std::int64_t r = 0;
    switch (*op) {
      case 1: if (!__builtin_add_overflow(*xi, *yi, &r)) return SqlValue::integer(r); break;
      case 2: if (!__builtin_sub_overflow(*xi, *yi, &r)) return SqlValue::integer(r); break;
      case 3: if (!__builtin_mul_overflow(*xi, *yi, &r)) return SqlValue::integer(r); break;
      case 4: if (*yi == 0) return SqlValue::null(); break;
      default: return SqlValue::null();
    }
  }
  auto x = number_arg(a, 0);
  auto y = number_arg(a, 1);
  if (!x || !y) return SqlValue::null();
  switch (*op) {
    case 1: return udf::real_value(*x + *y);
    case 2: return udf::real_value(*x - *y);
    case 3: return udf::real_value(*x * *y);
    case 4: return udf::real_value(*x / *y);
    default: return SqlValue::null();
  }
}

// qn_term_key(x, double): what tells computed cells apart exactly where their terms differ.
// SQL's = and DISTINCT take the integer 2 and the real 2.0, or 0.0 and -0.0, for one value,
// though they are the terms 2, 2.0E0 and -0.0E0; a real becomes 0xFE and the eight bytes of
// its bits, a blob no other cell is (a boolean's key begins with its class, a Mixed cell with
// 0xFF). With the second argument 1 the column holds doubles only, and an integer cell is the
// double of its value. Other cells are their own key.
Out term_key_fn(Args a) {
  if (a.empty()) return SqlValue::null();
  std::optional<double> x;
  if (const auto* r = a[0].as_real()) x = *r;
  const auto* doubles = int_arg(a, 1);
  if (const auto* i = a[0].as_integer(); i && doubles && *doubles == 1) x = static_cast<double>(*i);
  if (!x) return a[0];
  qn_core::exec::Blob out{0xFE};
  udf::put_u64(out, std::bit_cast<std::uint64_t>(*x));
  return SqlValue::blob(std::move(out));
}

SqlValue mixed_blob(char form, std::string_view bytes) {
  qn_core::exec::Blob out{0xFF, static_cast<std::uint8_t>(form)};
  out.insert(out.end(), bytes.begin(), bytes.end());
  return SqlValue::blob(std::move(out));
}

SqlValue mixed_term_cell(ObjectId id) {
  qn_core::exec::Blob out{0xFF, 'T'};
  udf::put_u64(out, static_cast<std::uint64_t>(id.as_i64()));
  return SqlValue::blob(std::move(out));
}

}  // namespace

// One term gives one cell, so that DISTINCT and grouping see a stored term and its computed
// copy as one.
SqlValue canonical_mixed(const Value& in) {
  const Value val = in.canonical();
  if (const auto* i = val.as<v::Int>()) return SqlValue::integer(i->v);
  if (const auto* t = val.as<v::Typed>(); t && t->datatype == v::kXsdInteger) {
    // Past the inline range an integer is a typed literal; computed, it is an integer cell
    // while it fits 64 bits.
    if (auto exact = exact_integer(t->lex); exact.as_integer()) return exact;
  }
  if (const auto* d = val.as<v::Double>()) return udf::real_value(d->v);
  if (val.is<v::Bool>()) return SqlValue::blob(udf::value_key(val));
  if (const auto* s = val.as<v::Str>()) return SqlValue::text(s->s);
  if (const auto* iri = val.as<v::Iri>()) return mixed_blob('I', iri->iri);
  if (auto id = inline_id(val)) return mixed_term_cell(*id);
  if (const auto* l = val.as<v::LangStr>()) return mixed_blob('L', box(l->lex, "@" + l->lang));
  return mixed_blob('L', box(val.lexical(), val.datatype()));
}

namespace {

// qn_mixed_canon(x, lex, dt, lang): the cell of the term Mixed cell x holds (canonical_mixed);
// a stored term of the dictionary comes with its row's lexical form, datatype IRI and
// language. A cell it cannot read stays as it is.
Out mixed_canon_fn(Args a) {
  if (a.size() < 4 || a[0].is_null()) return a.empty() ? SqlValue::null() : a[0];
  std::optional<Value> val;
  if (auto id = mixed_term(a[0])) {
    auto inl = qn_core::codec::decode_inline(*id);
    if (!inl) return a[0];
    if (*inl) {
      val = std::move(**inl);
    } else {
      const auto* lex = text_arg(a, 1);
      auto tag = id->tag();
      if (!lex || !tag) return a[0];
      const auto* dt = text_arg(a, 2);
      const auto* lang = text_arg(a, 3);
      auto stored = qn_core::codec::value_from_term(*tag, *lex, dt ? std::optional<std::string_view>(*dt) : std::nullopt,
                                                    lang ? std::optional<std::string_view>(*lang) : std::nullopt);
      if (!stored) return a[0];
      val = std::move(*stored);
    }
  } else {
    val = decode::computed(a[0], static_cast<std::uint8_t>(plan::analyze::NativeKind::Mixed));
  }
  return val ? canonical_mixed(*val) : a[0];
}

// qn_mixed(x, form): x as a Mixed cell, x a term identifier (form 1), an IRI's text (form 2) or a
// boxed literal text (form 3).
// An inline integer or boolean becomes the cell a computed one is, so that one term keeps one
// cell for DISTINCT and grouping whichever side bound it.
Out mixed_fn(Args a) {
  const auto* form = int_arg(a, 1);
  if (a.empty() || a[0].is_null() || !form) return SqlValue::null();
  if (*form == static_cast<int>(MixedForm::Term)) {
    const auto* id = a[0].as_integer();
    if (!id) return SqlValue::null();
    if (auto inl = qn_core::codec::decode_inline(ObjectId::from_i64(*id)); inl && *inl)
      if ((*inl)->is<v::Int>() || (*inl)->is<v::Bool>()) return canonical_mixed(**inl);
    return mixed_term_cell(ObjectId::from_i64(*id));
  }
  const auto* text = text_arg(a, 0);
  if (!text) return SqlValue::null();
  if (*form == static_cast<int>(MixedForm::Iri)) return mixed_blob('I', *text);
  if (*form == static_cast<int>(MixedForm::Literal)) return mixed_blob('L', *text);
  return SqlValue::null();
}

Out mixed_form_fn(Args a) {
  if (a.empty() || a[0].is_null()) return SqlValue::null();
  return SqlValue::integer(static_cast<int>(mixed_form(a[0])));
}

Out mixed_part_fn(Args a) { return a.empty() ? SqlValue::null() : mixed_part(a[0]); }

// qn_term_spec(x, part): how the store keeps the term Mixed cell x holds, so that a query can
// find it through the dictionary's index: part 0 its identifier where no term row is needed (a
// stored term's cell, an inline value), parts 1 to 4 the tag, lexical form, datatype IRI and
// language of its term row (each NULL where the row has none, and all of them for an inline
// value). The row is the one the dictionary interns the term as, so a stored term is the term x
// holds exactly when its identifier is the one these parts find.
Out term_spec_fn(Args a) {
  const auto* part = int_arg(a, 1);
  if (a.empty() || a[0].is_null() || !part) return SqlValue::null();
  auto known = [&](ObjectId id) { return *part == 0 ? SqlValue::integer(id.as_i64()) : SqlValue::null(); };
  if (auto id = mixed_term(a[0])) return known(*id);
  auto val = decode::computed(a[0], static_cast<std::uint8_t>(plan::analyze::NativeKind::Mixed));
  if (!val) return SqlValue::null();
  const qn_core::codec::Encoded enc = qn_core::codec::encode(*val);
  if (enc.is_inline()) return known(enc.inline_id());
  const qn_core::codec::TermSpec& spec = enc.spec();
  switch (*part) {
    case 1: return SqlValue::integer(static_cast<std::int64_t>(spec.tag));
    case 2: return SqlValue::text(spec.lex);
    case 3: return spec.dt ? SqlValue::text(*spec.dt) : SqlValue::null();
    case 4: return spec.lang ? SqlValue::text(*spec.lang) : SqlValue::null();
    default: return SqlValue::null();
  }
}

Out strlen_fn(Args a) {
  const auto* t = text_arg(a, 0);
  return t ? SqlValue::integer(char_count(*t)) : SqlValue::null();
}

SqlValue truth(bool b) { return SqlValue::integer(b ? 1 : 0); }

SqlValue contains(std::string_view x, std::string_view y) { return truth(x.find(y) != std::string_view::npos); }
SqlValue starts_with(std::string_view x, std::string_view y) { return truth(x.starts_with(y)); }
SqlValue ends_with(std::string_view x, std::string_view y) { return truth(x.ends_with(y)); }

SqlValue before(std::string_view x, std::string_view y) {
  const auto at = x.find(y);
  return SqlValue::text(std::string(at == std::string_view::npos ? std::string_view() : x.substr(0, at)));
}

SqlValue after(std::string_view x, std::string_view y) {
  const auto at = x.find(y);
  return SqlValue::text(std::string(at == std::string_view::npos ? std::string_view() : x.substr(at + y.size())));
}

Out dt_fn(Args a) {
  const auto* id = int_arg(a, 0);
  const auto* field = int_arg(a, 1);
  if (!id || !field) return SqlValue::null();
  auto f = dt_fields(*id);
  if (!f) return SqlValue::null();
  switch (*field) {
    case 0: return SqlValue::integer(f->year);
    case 1: return SqlValue::integer(f->month);
    case 2: return SqlValue::integer(f->day);
    case 3: return SqlValue::integer(f->hours);
    case 4: return SqlValue::integer(f->minutes);
    default:
      if (f->millis == 0) return SqlValue::integer(f->seconds);
      return SqlValue::real(static_cast<double>(f->seconds) + static_cast<double>(f->millis) / 1000.0);
  }
}

Out tz_fn(Args a) {
  const auto* id = int_arg(a, 0);
  if (!id) return SqlValue::null();
  auto t = tz_text(*id);
  return t ? SqlValue::text(std::move(*t)) : SqlValue::null();
}

Out timezone_fn(Args a) {
  const auto* id = int_arg(a, 0);
  if (!id) return SqlValue::null();
  auto t = timezone_text(*id);
  return t ? SqlValue::text(std::move(*t)) : SqlValue::null();
}

Out cast_fn(Args a) {
  const auto* text = text_arg(a, 0);
  const auto* target = int_arg(a, 1);
  if (!text || !target) return SqlValue::null();
  return cast_lexical(*text, *target);
}

Out lit_fn(Args a) {
  const auto* lex = text_arg(a, 0);
  const auto* second = text_arg(a, 1);
  if (!lex || !second) return SqlValue::null();
  const auto* flag = int_arg(a, 2);
  if (flag && *flag == 1) {
    if (!v::valid_lang_tag(*second)) return SqlValue::null();
    return SqlValue::text(box(*lex, "@" + ascii_lower(*second)));
  }
  // A datatype is an absolute IRI, as a write demands: never empty, never holding the
  // separator or other control text.
  if (qn_core::mapping::iri_fault(*second)) return SqlValue::null();
  return SqlValue::text(box(*lex, *second));
}

Out lit_lex_fn(Args a) {
  const auto* t = text_arg(a, 0);
  if (!t) return SqlValue::null();
  return SqlValue::text(std::string(unbox(*t).lex));
}

Out lit_lang_fn(Args a) {
  const auto* t = text_arg(a, 0);
  if (!t) return SqlValue::null();
  return SqlValue::text(std::string(unbox(*t).lang.value_or("")));
}

Out lit_dt_fn(Args a) {
  const auto* t = text_arg(a, 0);
  if (!t) return SqlValue::null();
  auto parts = unbox(*t);
  if (parts.datatype) return SqlValue::text(std::string(*parts.datatype));
  return SqlValue::text(std::string(parts.lang ? kRdfLangString : v::kXsdString));
}

double round_half_up(double x) { return std::floor(x + 0.5); }
double ceil_of(double x) { return std::ceil(x); }
double floor_of(double x) { return std::floor(x); }

}  // namespace

std::vector<qn_core::exec::ScalarFunction> functions() {
  using udf::scalar;
  std::vector<qn_core::exec::ScalarFunction> out;
  out.reserve(24);
  out.push_back(scalar("qn_langmatches", 2, langmatches_fn));
  out.push_back(scalar("qn_encode_uri", 1, encode_uri_fn));
  out.push_back(scalar("qn_replace", 4, replace_fn));
  out.push_back(scalar("qn_substr", 3, substr_fn));
  out.push_back(scalar("qn_ceil", 1, num_fn(ceil_of)));
  out.push_back(scalar("qn_floor", 1, num_fn(floor_of)));
  out.push_back(scalar("qn_round", 1, num_fn(round_half_up)));
  out.push_back(scalar("qn_dt", 2, dt_fn));
  out.push_back(scalar("qn_tz", 1, tz_fn));
  out.push_back(scalar("qn_timezone", 1, timezone_fn));
  out.push_back(scalar("qn_cast", 2, cast_fn));
  out.push_back(scalar("qn_lit", 3, lit_fn));
  out.push_back(scalar("qn_lit_lex", 1, lit_lex_fn));
  out.push_back(scalar("qn_lit_lang", 1, lit_lang_fn));
  out.push_back(scalar("qn_lit_dt", 1, lit_dt_fn));
  out.push_back(scalar("qn_typed_num", 2, typed_num_fn));
  out.push_back(scalar("qn_lit_num", 1, lit_num_fn));
  out.push_back(scalar("qn_typed_int", 2, typed_int_fn));
  out.push_back(scalar("qn_lit_int", 1, lit_int_fn));
  out.push_back(scalar("qn_iri_id", 1, iri_id_fn));
  out.push_back(scalar("qn_lit_ebv", 1, lit_ebv_fn));
  out.push_back(scalar("qn_arith", 3, arith_fn));
  out.push_back(scalar("qn_term_key", 2, term_key_fn));
  out.push_back(scalar("qn_mixed", 2, mixed_fn));
  out.push_back(scalar("qn_mixed_form", 1, mixed_form_fn));
  out.push_back(scalar("qn_mixed_part", 1, mixed_part_fn));
  out.push_back(scalar("qn_mixed_canon", 4, mixed_canon_fn));
  out.push_back(scalar("qn_term_spec", 2, term_spec_fn));
  out.push_back(scalar("qn_strlen", 1, strlen_fn));
  out.push_back(scalar("qn_contains", 2, two_texts(contains)));
  out.push_back(scalar("qn_strstarts", 2, two_texts(starts_with)));
  out.push_back(scalar("qn_strends", 2, two_texts(ends_with)));
  out.push_back(scalar("qn_strbefore", 2, two_texts(before)));
  out.push_back(scalar("qn_strafter", 2, two_texts(after)));
  out.push_back(scalar("qn_iri", 2, iri_fn));
  return out;
}

MixedForm mixed_form(const SqlValue& cell) {
  const auto* b = cell.as_blob();
  if (!b || b->size() < 2 || (*b)[0] != 0xFF) return MixedForm::Value;
  if ((*b)[1] == 'T' && b->size() == 10) return MixedForm::Term;
  if ((*b)[1] == 'I') return MixedForm::Iri;
  if ((*b)[1] == 'L') return MixedForm::Literal;
  return MixedForm::Value;
}

std::optional<ObjectId> mixed_term(const SqlValue& cell) {
  if (mixed_form(cell) != MixedForm::Term) return std::nullopt;
  return ObjectId::from_i64(*mixed_part(cell).as_integer());
}

SqlValue mixed_part(const SqlValue& cell) {
  const auto* b = cell.as_blob();
  switch (mixed_form(cell)) {
    case MixedForm::Term: {
      std::uint64_t bits = 0;
      for (std::size_t k = 2; k < 10; ++k) bits = (bits << 8) | (*b)[k];
      return SqlValue::integer(static_cast<std::int64_t>(bits));
    }
    case MixedForm::Iri:
    case MixedForm::Literal: return SqlValue::text(std::string(b->begin() + 2, b->end()));
    case MixedForm::Value: break;
  }
  return SqlValue::null();
}

udf::ScalarBody num_fn(double (*fn)(double)) {
  return [fn](Args a) -> Out {
    if (a.empty()) return SqlValue::null();
    if (const auto* r = a[0].as_real()) return SqlValue::real(fn(*r));
    if (const auto* i = a[0].as_integer()) return SqlValue::integer(*i);
    if (udf::is_nan_cell(a[0])) return a[0];  // NaN rounds to NaN
    return SqlValue::null();
  };
}

bool lang_matches(std::string_view tag, std::string_view range) {
  if (range == "*") return !tag.empty();
  if (tag.size() < range.size()) return false;
  for (std::size_t i = 0; i < range.size(); ++i) {
    if (ascii_lower(tag[i]) != ascii_lower(range[i])) return false;
  }
  return tag.size() == range.size() || tag[range.size()] == '-';
}

std::string encode_for_uri(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::optional<DtFields> dt_fields(std::int64_t id) {
  auto dt = datetime_of(id);
  if (!dt) return std::nullopt;
  std::string text = v::format_datetime(dt->ms, dt->tz);
  std::string_view s = text;
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  // Y...Y-MM-DDThh:mm:ss.mmm, then the zone. The year has four digits or more (year 10000 and
  // later), so every other field is found after the year's dash, not at a fixed column.
  std::size_t dash = s.find('-');
  if (dash == std::string_view::npos || dash < 4) return std::nullopt;
  auto year = digits(s.substr(0, dash));
  s.remove_prefix(dash + 1);
  if (s.size() < 18) return std::nullopt;
  auto month = digits(s.substr(0, 2));
  auto day = digits(s.substr(3, 2));
  auto hours = digits(s.substr(6, 2));
  auto minutes = digits(s.substr(9, 2));
  auto seconds = digits(s.substr(12, 2));
  auto millis = digits(s.substr(15, 3));
  if (!year || !month || !day || !hours || !minutes || !seconds || !millis) return std::nullopt;
  return DtFields{negative ? -*year : *year, *month, *day, *hours, *minutes, *seconds, *millis};
}

std::optional<std::optional<std::int16_t>> dt_tz(std::int64_t id) {
  auto dt = datetime_of(id);
  if (!dt) return std::nullopt;
  return dt->tz;
}

std::optional<std::string> tz_text(std::int64_t id) {
  auto tz = dt_tz(id);
  if (!tz) return std::nullopt;
  if (!*tz) return std::string();
  int offset = **tz;
  if (offset == 0) return std::string("Z");
  int size = offset < 0 ? -offset : offset;
  std::string out(1, offset < 0 ? '-' : '+');
  int h = size / 60, m = size % 60;
  out += static_cast<char>('0' + h / 10);
  out += static_cast<char>('0' + h % 10);
  out += ':';
  out += static_cast<char>('0' + m / 10);
  out += static_cast<char>('0' + m % 10);
  return out;
}

std::optional<std::string> timezone_text(std::int64_t id) {
  auto tz = dt_tz(id);
  if (!tz || !*tz) return std::nullopt;
  int offset = **tz;
  int size = offset < 0 ? -offset : offset;
  std::string out = offset < 0 ? "-PT" : "PT";
  if (size >= 60) out += std::to_string(size / 60) + "H";
  if (size % 60 != 0) out += std::to_string(size % 60) + "M";
  if (size == 0) out += "0S";
  return box(out, kXsdDayTimeDuration);
}

namespace {

// A cast's value as the one Mixed cell of its term, which a stored twin or STRDT of the same
// text also gives; an integer that fits 64 bits is its integer cell.
SqlValue cast_cell(const std::optional<Value>& val) { return val ? canonical_mixed(*val) : SqlValue::null(); }

}  // namespace

SqlValue cast_lexical(std::string_view text, std::int64_t target) {
  std::string_view s = qn_ir::unicode::trim(text);
  switch (static_cast<CastTarget>(target)) {
    case CastTarget::Integer: return cast_cell(integer_cast(s));
    case CastTarget::Double: {
      auto x = read_number(s);
      return x ? udf::real_value(*x) : SqlValue::null();  // SQLite would take a NaN for NULL
    }
    // A decimal is never inline: its cell is always a boxed literal, which the column holds bare.
    case CastTarget::Decimal: return mixed_part(cast_cell(decimal_cast(s)));
    case CastTarget::Boolean: return cast_boolean(s);
    case CastTarget::Date: return cast_cell(date_cast(s));
    case CastTarget::DateTime: {
      auto val = datetime_cast(s);
      return val ? id_or_null(*val) : SqlValue::null();
    }
  }
  return SqlValue::null();
}

SqlValue exact_integer(std::string_view lex) {
  auto canon = v::canonical_integer(lex);
  if (!canon) return SqlValue::null();
  std::int64_t n = 0;
  const char* end = canon->data() + canon->size();
  if (auto [p, ec] = std::from_chars(canon->data(), end, n); ec == std::errc{} && p == end) return SqlValue::integer(n);
  return SqlValue::text(std::move(*canon));
}

std::optional<ObjectId> inline_id(const Value& val) {
  auto enc = qn_core::codec::encode(val);
  if (!enc.is_inline()) return std::nullopt;
  return enc.inline_id();
}

LiteralParts unbox(std::string_view text) {
  auto sep = text.rfind(kBoxSeparator);
  if (sep == std::string_view::npos) return LiteralParts{text, std::nullopt, std::nullopt};
  std::string_view rest = text.substr(sep + 1);
  if (!rest.empty() && rest[0] == '@') return LiteralParts{text.substr(0, sep), std::nullopt, rest.substr(1)};
  return LiteralParts{text.substr(0, sep), rest, std::nullopt};
}

Value unboxed_value(std::string_view text) {
  auto parts = unbox(text);
  return Value::literal(parts.lex, parts.datatype, parts.lang);
}

}  // namespace qn_exec::udf_fn
