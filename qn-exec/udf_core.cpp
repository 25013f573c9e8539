// The core SQL functions: tags and classes, term columns, keys, case mapping and regular
// expressions; the registration lists; the by-key aggregates.


#include <algorithm>
#include <cmath>

#include "qn-core/codec.h"
#include "qn-exec/decode.h"
#include "qn-exec/udf.h"
#include "qn-exec/udf_fn.h"
#include "qn-exec/udf_regex.h"
#include "qn-ir/unicode.h"

namespace qn_exec::udf {

namespace {

using qn_core::ObjectId;
using qn_core::Tag;
using qn_core::Value;
using qn_core::exec::AggregateFunction;
using qn_core::exec::ScalarFunction;
namespace v = qn_core::value;

using Args = std::span<const SqlValue>;
using Out = std::expected<SqlValue, std::string>;

constexpr std::uint8_t tag_of(Tag t) { return static_cast<std::uint8_t>(t); }

// Argument i as an integer, or null when it is missing or of another kind; the pointer views a
// cell of the span and lives only as long as the arguments. text_arg on the next line does the
// same for texts.
const std::int64_t* int_arg(Args a, std::size_t i) { return i < a.size() ? a[i].as_integer() : nullptr; }
const std::string* text_arg(Args a, std::size_t i) { return i < a.size() ? a[i].as_text() : nullptr; }

// A null text pointer gives SQL NULL; otherwise the text is copied into a new cell.
SqlValue text_or_null(const std::string* t) { return t ? SqlValue::text(*t) : SqlValue::null(); }

// No key gives NULL; a key is moved into a blob cell.
SqlValue key_or_null(std::optional<Key> k) { return k ? SqlValue::blob(std::move(*k)) : SqlValue::null(); }

// qn_kind(id)
Out kind_fn(Args a) {
  // A missing or non-integer identifier gives NULL, as does the reserved tag, for which tag_class
  // has no class.
  const auto* id = int_arg(a, 0);
  if (!id) return SqlValue::null();
  auto c = tag_class(ObjectId::from_i64(*id));
  return c ? SqlValue::integer(*c) : SqlValue::null();
}

// qn_num(id, num)
Out num_fn(Args a) {
  const auto* raw = int_arg(a, 0);
  if (!raw) return SqlValue::null();
  ObjectId id = ObjectId::from_i64(*raw);
  // An INT identifier carries its value in its payload, so the number column is not read.
  if (id.has_tag(Tag::INT)) return SqlValue::integer(id.signed_payload());
  if (!id.has_tag(Tag::DOUBLE) && !id.has_tag(Tag::DECIMAL)) return SqlValue::null();
  // A DOUBLE or DECIMAL term reads the number column and always answers a real: an integer 3 in
  // the column gives 3.0.
  if (a.size() < 2) return SqlValue::null();
  if (const auto* r = a[1].as_real()) return SqlValue::real(*r);
  if (const auto* i = a[1].as_integer()) return SqlValue::real(static_cast<double>(*i));
  return SqlValue::null();
}

// qn_str(id, lex)
Out str_fn(Args a) {
  const auto* raw = int_arg(a, 0);
  if (!raw) return SqlValue::null();
  ObjectId id = ObjectId::from_i64(*raw);
  std::uint8_t t = id.tag_bits();
  // Identifiers with tags from NODE to SHORT_STR hold their value inline, so the lexical form
  // comes from decoding the identifier, not from the column.
  if (t >= tag_of(Tag::NODE) && t <= tag_of(Tag::SHORT_STR)) {
    auto d = qn_core::codec::decode_inline(id);
    // NULL either when decoding fails or when the identifier holds no inline value.
    if (!d || !*d) return SqlValue::null();
    return SqlValue::text((*d)->lexical());
  }
  // The reserved tag has no term; every other tag reads the lexical column, NULL when that is not
  // text.
  if (t == 15) return SqlValue::null();
  return text_or_null(text_arg(a, 1));
}

// qn_lang(id, lang)
Out lang_fn(Args a) {
  const auto* raw = int_arg(a, 0);
  if (!raw) return SqlValue::null();
  std::uint8_t t = ObjectId::from_i64(*raw).tag_bits();
  // Tags up to TX and the reserved tag have no language and give NULL. A language string reads the
  // column, and every other literal has the empty language.
  if (t <= tag_of(Tag::TX) || t == 15) return SqlValue::null();
  if (t == tag_of(Tag::LANG_STR)) return text_or_null(text_arg(a, 1));
  return SqlValue::text("");
}

// qn_datatype(id, dt)
Out datatype_fn(Args a) {
  const auto* raw = int_arg(a, 0);
  if (!raw) return SqlValue::null();
  // The datatype follows from the tag alone, except for TYPED, which reads the column. Both string
  // tags are xsd:string, and tags without a datatype give NULL.
  switch (static_cast<Tag>(ObjectId::from_i64(*raw).tag_bits())) {
    case Tag::INT: return SqlValue::text(std::string(v::kXsdInteger));
    case Tag::BOOL: return SqlValue::text(std::string(v::kXsdBoolean));
    case Tag::DATETIME: return SqlValue::text(std::string(v::kXsdDateTime));
    case Tag::DATE: return SqlValue::text(std::string(v::kXsdDate));
    case Tag::SHORT_STR:
    case Tag::STR: return SqlValue::text(std::string(v::kXsdString));
    case Tag::LANG_STR: return SqlValue::text(std::string(udf_fn::kRdfLangString));
    case Tag::DOUBLE: return SqlValue::text(std::string(v::kXsdDouble));
    case Tag::DECIMAL: return SqlValue::text(std::string(v::kXsdDecimal));
    case Tag::TYPED: return text_or_null(text_arg(a, 1));
    default: return SqlValue::null();
  }
}

// qn_sortkey(id, lex, num, lang)
Out sortkey_fn(Args a) {
  const auto* raw = int_arg(a, 0);
  if (!raw) return SqlValue::null();
  // A missing or wrongly kinded column becomes none, and sort_key decides whether the tag needed
  // it. An integer in the number column is taken as a double.
  std::optional<std::string_view> lex, lang;
  std::optional<double> num;
  if (const auto* t = text_arg(a, 1)) lex = *t;
  if (a.size() > 2) {
    if (const auto* r = a[2].as_real()) num = *r;
    else if (const auto* i = a[2].as_integer()) num = static_cast<double>(*i);
  }
  if (const auto* t = text_arg(a, 3)) lang = *t;
  return key_or_null(sort_key(ObjectId::from_i64(*raw), lex, num, lang));
}

// The key of a computed cell under a hint (vkey); a boxed literal (hint 10) keys as the term it
// holds, a decimal as a number.
std::optional<Key> cell_key(const SqlValue& cell, std::int64_t hint) {
  // A hint other than 10 goes straight to vkey. Under hint 10, a text is unboxed and keyed by
  // value_key, so it gets the key its constant would; a non-text gives none.
  if (hint != 10) return vkey(cell, hint);
  const auto* t = cell.as_text();
  return t ? std::optional(value_key(udf_fn::unboxed_value(*t))) : std::nullopt;
}

// qn_vkind(value, hint)
Out vkind_fn(Args a) {
  // A NULL value is NULL under every hint. A missing or non-integer hint counts as no hint.
  if (a.empty() || a[0].is_null()) return SqlValue::null();
  const auto* hint = int_arg(a, 1);
  // A boxed literal may be of any class, or of none where it is ill-typed.
  if (hint && *hint == 10) {
    const auto* t = a[0].as_text();
    auto c = t ? value_class(udf_fn::unboxed_value(*t)) : std::nullopt;
    return c ? SqlValue::integer(static_cast<std::int64_t>(*c)) : SqlValue::null();
  }
  // An IRI may name a node: the key tells.
  if (hint && *hint == 2) {
    auto key = vkey(a[0], *hint);
    // The emptiness check guards the read of the class byte.
    return key && !key->empty() ? SqlValue::integer((*key)[0]) : SqlValue::null();
  }
  // Any other non-zero hint is the class itself: hint 5 answers 5 without looking at the cell.
  if (hint && *hint != 0) return SqlValue::integer(*hint);
  // With no hint, the class follows from the kind of the cell.
  switch (a[0].kind()) {
    case SqlValue::Kind::Integer:
    case SqlValue::Kind::Real: return SqlValue::integer(static_cast<std::int64_t>(ValueClass::Number));
    case SqlValue::Kind::Text: return SqlValue::integer(static_cast<std::int64_t>(ValueClass::Str));
    case SqlValue::Kind::Blob:
      // NaN and a boolean among numbers and strings are held as their keys.
      if (is_nan_cell(a[0])) return SqlValue::integer(static_cast<std::int64_t>(ValueClass::Number));
      // The optional is tested for presence, so the key of false counts as a boolean as well.
      if (udf::bool_of_key(*a[0].as_blob())) return SqlValue::integer(static_cast<std::int64_t>(ValueClass::Bool));
      return SqlValue::null();
    default: return SqlValue::null();
  }
}

// qn_vkey(value, hint)
Out vkey_fn(Args a) {
  if (a.empty()) return SqlValue::null();
  // A missing hint keys under 0, any class.
  const auto* hint = int_arg(a, 1);
  return key_or_null(cell_key(a[0], hint ? *hint : 0));
}

// qn_vlex(x, kind) and qn_vdatatype(x, kind): a computed value's string and datatype are
// those of the term the query returns for it, so both read the cell as the result decoder
// does: 2.5 under the double kind is "2.5E0", an integer cell there "1.0E0", the NaN cell a
// double and the text "NaN" a string.
std::optional<Value> computed_arg(Args a) {
  const auto* kind = int_arg(a, 1);
  // The kind must fit the byte that decode::computed takes; a missing, negative or larger kind
  // gives none.
  if (a.empty() || !kind || *kind < 0 || *kind > 255) return std::nullopt;
  return decode::computed(a[0], static_cast<std::uint8_t>(*kind));
}

Out vlex_fn(Args a) {
  auto v = computed_arg(a);
  return v ? SqlValue::text(v->lexical()) : SqlValue::null();
}

// NULL for an IRI, which has no datatype.
Out vdatatype_fn(Args a) {
  auto v = computed_arg(a);
  // A value with an empty datatype, such as an IRI, gives NULL.
  if (!v || v->datatype().empty()) return SqlValue::null();
  return SqlValue::text(std::string(v->datatype()));
}

// qn_typed_class(lex, datatype)
Out typed_class_fn(Args a) {
  const auto* lex = text_arg(a, 0);
  const auto* datatype = text_arg(a, 1);
  if (!lex || !datatype) return SqlValue::null();
  auto c = typed_class(*lex, *datatype);
  return c ? SqlValue::integer(static_cast<std::int64_t>(*c)) : SqlValue::null();
}

// qn_date_order(key, key, op)
Out date_order_fn(Args a) {
  const auto* x = a.size() > 0 ? a[0].as_blob() : nullptr;
  const auto* y = a.size() > 1 ? a[1].as_blob() : nullptr;
  const auto* op = int_arg(a, 2);
  // Both keys must be blobs. The answer is 1 or 0, and NULL where date_order cannot decide.
  if (!x || !y || !op) return SqlValue::null();
  auto r = date_order(*x, *y, *op);
  return r ? SqlValue::integer(*r ? 1 : 0) : SqlValue::null();
}

Out ucase_fn(Args a) {
  const auto* t = text_arg(a, 0);
  return t ? SqlValue::text(qn_ir::unicode::upper_case(*t)) : SqlValue::null();
}

Out lcase_fn(Args a) {
  const auto* t = text_arg(a, 0);
  return t ? SqlValue::text(qn_ir::unicode::lower_case(*t)) : SqlValue::null();
}

// No answer from regex_search gives NULL; a match gives 1 and no match 0.
SqlValue search_result(std::optional<bool> m) { return m ? SqlValue::integer(*m ? 1 : 0) : SqlValue::null(); }

// regexp(pattern, text): SQLite's REGEXP operator passes the pattern first.
Out regexp_fn(Args a) {
  const auto* pattern = text_arg(a, 0);
  const auto* text = text_arg(a, 1);
  if (!pattern || !text) return SqlValue::null();
  // The REGEXP operator has no flags, so the empty flag string is passed.
  return search_result(regex_search(*pattern, "", *text));
}

// qn_regex(text, pattern, flags)
Out regex_fn(Args a) {
  const auto* text = text_arg(a, 0);
  const auto* pattern = text_arg(a, 1);
  if (!pattern || !text) return SqlValue::null();
  const auto* flags = text_arg(a, 2);
  // Missing flags mean the empty flags, as for regexp.
  return search_result(regex_search(*pattern, flags ? std::string_view(*flags) : std::string_view(), *text));
}

// Unsigned bytewise order; a proper prefix is smaller.
int compare_keys(const Key& a, const Key& b) {
  // Bytes are compared up to the shorter length, then the length decides: {5,1} sorts before
  // {5,1,0}.
  auto n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::optional<std::int64_t> tag_class(qn_core::ObjectId id) {
  // The table is indexed by the four tag bits, so its 16 entries cover every tag; -1 marks the tag
  // without a class.
  static constexpr std::int8_t kClass[16] = {2, 1, 1, 3, 4, 5, 6, 7, 8, 9, 9, 10, 11, 5, 5, -1};
  auto c = kClass[id.tag_bits()];
  if (c < 0) return std::nullopt;
  return c;
}


ScalarFunction scalar(std::string_view name, std::int32_t n_args, ScalarBody body) {
  // The body is held through a shared pointer to const, so every copy of the function calls one
  // body; the final true marks the function deterministic.
  return ScalarFunction{std::string(name), std::make_shared<const ScalarBody>(std::move(body)), n_args, true};
}

std::vector<ScalarFunction> core_functions() {
  std::vector<ScalarFunction> out;
  out.reserve(14);
  out.push_back(scalar("qn_kind", 1, kind_fn));
  out.push_back(scalar("qn_num", 2, num_fn));
  out.push_back(scalar("qn_str", 2, str_fn));
  out.push_back(scalar("qn_lang", 2, lang_fn));
  out.push_back(scalar("qn_datatype", 2, datatype_fn));
  out.push_back(scalar("qn_sortkey", 4, sortkey_fn));
  out.push_back(scalar("qn_vkind", 2, vkind_fn));
  out.push_back(scalar("qn_vkey", 2, vkey_fn));
  out.push_back(scalar("qn_ucase", 1, ucase_fn));
  out.push_back(scalar("qn_lcase", 1, lcase_fn));
  out.push_back(scalar("regexp", 2, regexp_fn));
  out.push_back(scalar("qn_regex", 3, regex_fn));
  out.push_back(scalar("qn_typed_class", 2, typed_class_fn));
  out.push_back(scalar("qn_date_order", 3, date_order_fn));
  out.push_back(scalar("qn_vlex", 2, vlex_fn));
  out.push_back(scalar("qn_vdatatype", 2, vdatatype_fn));
  return out;
}

std::vector<ScalarFunction> scalar_functions() {
  // The core functions come first, then the udf_fn functions are moved in after them, keeping the
  // order of each list.
  auto out = core_functions();
  auto more = udf_fn::functions();
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return out;
}

std::vector<AggregateFunction> aggregate_functions() {
  using Factory = std::function<std::unique_ptr<qn_core::exec::AggregateState>()>;
  std::vector<AggregateFunction> out;
  // Each factory makes a fresh state for every group; false selects the smallest key, true the
  // largest.
  out.push_back(AggregateFunction{"qn_min_by", std::make_shared<const Factory>([] { return std::make_unique<ByKey>(false); }), 2});
  out.push_back(AggregateFunction{"qn_max_by", std::make_shared<const Factory>([] { return std::make_unique<ByKey>(true); }), 2});
  out.push_back(AggregateFunction{"qn_sum", std::make_shared<const Factory>([] { return std::make_unique<Sum>(); }), 1});
  out.push_back(AggregateFunction{"qn_avg", std::make_shared<const Factory>([] { return std::make_unique<Avg>(); }), 1});
  return out;
}

std::expected<void, std::string> ByKey::step(std::span<const SqlValue> args) {
  // Rows with too few arguments, a key that is not a blob or a NULL value change nothing. The
  // first row that passes is always kept.
  if (args.size() < 2) return {};
  const Key* key = args[1].as_blob();
  if (!key || args[0].is_null()) return {};
  if (best_value_) {
    int c = compare_keys(*key, best_key_);
    // For max, a key not greater than the best is skipped; for min, one not smaller is skipped, so
    // ties keep the earliest row. For min over keys 03, 01, 01, the second row replaces the first
    // and the third is skipped.
    if (is_max_ ? c <= 0 : c >= 0) return {};
  }
  best_key_.assign(key->begin(), key->end());
  best_value_ = args[0];
  return {};
}

std::expected<SqlValue, std::string> ByKey::finish() {
  // The kept value is moved out and both fields are cleared, so the state holds nothing after
  // finish.
  SqlValue out = best_value_ ? std::move(*best_value_) : SqlValue::null();
  best_value_.reset();
  best_key_.clear();
  return out;
}

// SQLite would read a NaN real as NULL, so NaN becomes the NaN cell and every other double stays a
// real.
qn_core::exec::SqlValue real_value(double x) { return std::isnan(x) ? nan_cell() : SqlValue::real(x); }

namespace {
const Key& nan_key() {
  // The key is built once, on first use, from double_key of a NaN; initialisation of a
  // function-local static is thread-safe in C++.
  static const Key nan = double_key(std::nan(""));
  return nan;
}
}  // namespace

qn_core::exec::SqlValue nan_cell() { return SqlValue::blob(nan_key()); }

bool is_nan_cell(const qn_core::exec::SqlValue& v) {
  const auto* b = v.as_blob();
  // Only a blob equal byte for byte to the NaN key is the NaN cell.
  return b && *b == nan_key();
}

std::optional<double> number_of(const qn_core::exec::SqlValue& v) {
  // A real, then an integer, then the NaN cell; a text is never read as a number.
  if (const auto* r = v.as_real()) return *r;
  if (const auto* i = v.as_integer()) return static_cast<double>(*i);
  if (is_nan_cell(v)) return std::nan("");
  return std::nullopt;
}

std::expected<void, std::string> Sum::step(std::span<const SqlValue> args) {
  if (args.empty()) return {};
  if (const auto* i = args[0].as_integer()) {
    // Once the sum is real, each integer is added as a double.
    if (real_) {
      inexact_ += static_cast<double>(*i);
    } else if (std::int64_t sum = 0; __builtin_add_overflow(exact_, *i, &sum)) {
      real_ = true;
      // On overflow, both operands are converted before adding. For an exact sum of 2^63 − 1 plus
      // 1, the result is the double 2^63.
      inexact_ = static_cast<double>(exact_) + static_cast<double>(*i);
      exact_ = 0;
    } else {
      exact_ = sum;
    }
    return {};
  }
  // A cell that is not a number, such as a text, is skipped.
  auto x = number_of(args[0]);
  if (!x) return {};
  if (!real_) {
    real_ = true;
    // The first real carries the exact sum so far into the double sum; a NaN added afterwards
    // leaves the sum NaN.
    inexact_ = static_cast<double>(exact_);
    exact_ = 0;
  }
  inexact_ += *x;
  return {};
}

std::expected<SqlValue, std::string> Sum::finish() {
  // The state is reset after the result is taken.
  SqlValue out = real_ ? real_value(inexact_) : SqlValue::integer(exact_);
  exact_ = 0;
  inexact_ = 0;
  real_ = false;
  return out;
}

// One step of Kahan-Babuska-Neumaier summation, the error kept apart.
void Avg::add(double x) {
  volatile double t = sum_ + x;  // volatile: no excess precision may change the error term
  // The error term is taken from the operand of larger magnitude. With sum_ 1e16 and x 1, t rounds
  // to 1e16 and err_ gains 1, which the plain sum would lose.
  err_ += std::fabs(sum_) > std::fabs(x) ? (sum_ - t) + x : (x - t) + sum_;
  sum_ = t;
}

// An integer beyond a double's exact range is added in two parts, so that its low bits stay.
void Avg::add(std::int64_t i) {
  // Integers strictly inside ±2^52 convert to a double exactly.
  constexpr std::int64_t kExact = std::int64_t{1} << 52;
  if (i > -kExact && i < kExact) return add(static_cast<double>(i));
  // In C++ the remainder keeps the sign of i and is below 16384 in magnitude. i − low is then a
  // multiple of 2^14 with at most 49 significant bits, so both parts convert exactly: for 2^53 +
  // 1, the parts are 2^53 and 1.
  std::int64_t low = i % 16384;
  add(static_cast<double>(i - low));
  add(static_cast<double>(low));
}

// Leaves exact summation: the exact sum so far becomes the start of the compensated one.
void Avg::go_real() {
  if (real_) return;
  real_ = true;
  // Repeated calls do nothing. The exact sum restarts the compensated one through the integer
  // overload, so its low bits stay.
  sum_ = err_ = 0;
  add(exact_);
}

std::expected<void, std::string> Avg::step(std::span<const SqlValue> args) {
  if (args.empty()) return {};
  if (const auto* i = args[0].as_integer()) {
    std::int64_t sum = 0;
    // A sum that has gone real, or an integer that would overflow it, switches to compensated
    // summation and adds the integer there.
    if (!real_ && !__builtin_add_overflow(exact_, *i, &sum)) {
      exact_ = sum;
    } else {
      go_real();
      add(*i);
    }
    // Every number fed is counted, integer or not, and only count_ divides the sum.
    ++count_;
    return {};
  }
  auto x = number_of(args[0]);
  if (!x) return {};
  // Any real or the NaN cell leaves exact summation for good.
  go_real();
  add(*x);
  ++count_;
  return {};
}

std::expected<SqlValue, std::string> Avg::finish() {
  SqlValue out = SqlValue::integer(0);
  if (count_ > 0) {
    // An infinity makes the error term NaN (inf − inf), so a non-finite err_ is dropped: a sum_ of
    // +inf still gives a mean of +inf.
    double sum = !real_ ? static_cast<double>(exact_) : std::isfinite(err_) ? sum_ + err_ : sum_;
    // Through real_value, a NaN mean leaves as the NaN cell.
    out = real_value(sum / static_cast<double>(count_));
  }
  // Every field is reset, so the state starts empty after finish.
  exact_ = count_ = 0;
  sum_ = err_ = 0;
  real_ = false;
  return out;
}

}  // namespace qn_exec::udf
