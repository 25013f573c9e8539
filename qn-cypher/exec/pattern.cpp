// Property constraints of MATCH patterns: a pattern element's property map becomes a list of
// (predicate, value) constraints, each an EXISTS filter of the IR, so that a property with
// several values never multiplies the rows of a match. Values that read the incoming row are
// deferred to a per-row VALUES join; values that can never equal a stored term set the
// never-matches flag instead of failing.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

#include "qn-core/codec.h"
#include "qn-core/vocab.h"
#include "qn-cypher/exec/mod.h"
#include "qn-cypher/exec/rows.h"

namespace qn_cypher::exec {
namespace {

namespace cv = qn_core::value;
using qn_ir::Expr;
using qn_ir::Op;
using qn_ir::TermOrVar;
using qn_ir::op::TriplePattern;

// Doubles represent every integer below this magnitude exactly.
constexpr std::int64_t kExactDouble = std::int64_t{1} << 53;
constexpr std::int64_t kMsPerDay = 86400000;
constexpr double kTwo63 = 9223372036854775808.0;

TriplePattern triple(const qn_ir::view::View& view, TermOrVar s, std::string_view pred, TermOrVar o) {
  return pattern::triple_at(view, std::move(s), TermOrVar::constant(cv::Value::iri(pred)), std::move(o));
}

bool any_depends(const std::vector<ast::Expr>& items) {
  return std::any_of(items.begin(), items.end(), [](const ast::Expr& e) { return pattern::depends_on_row(e); });
}

// The stored form a value takes when it is compared with a per-statement time: transaction
// numbers as transaction terms, dates as midnight UTC, every instant as UTC (the store
// compares the times by instant). None when the value can never equal that time.
std::optional<cv::Value> stmt_time_term(std::string_view name, const Val& v) {
  using Kind = Val::Kind;
  if (name == "txAdded" || name == "txRetracted") {
    if (v.kind() != Kind::Int || v.as_int() < 0) return std::nullopt;
    return cv::Value(cv::Tx{static_cast<std::uint64_t>(v.as_int())});
  }
  std::int64_t ms = 0;
  switch (v.kind()) {
    case Kind::Date:
      if (__builtin_mul_overflow(v.as_date(), kMsPerDay, &ms)) return std::nullopt;
      break;
    case Kind::DateTime: ms = v.as_datetime().ms; break;
    case Kind::LocalDateTime: ms = v.as_local_datetime(); break;
    default: return std::nullopt;
  }
  if (ms < cv::kDateTimeMsMin || ms > cv::kDateTimeMsMax) return std::nullopt;
  return cv::Value(cv::DateTime{ms, std::int16_t{0}});
}

// The kinds of stored term that read as a text: which of the tests of `text_kind_tests` apply,
// one bit each.
unsigned text_kinds(const std::string& text) {
  unsigned bits = 1;  // a number never reads as a text, an integer beyond 64 bits neither
  unsigned bit = 2;
  for (std::string_view dt : {cv::kXsdBoolean, cv::kXsdDate, cv::kXsdDateTime}) {
    if (!cv::Value::literal(text, dt, std::nullopt).is<cv::Typed>()) bits |= bit;
    bit <<= 1;
  }
  return bits;
}

// Beside its text, what a stored term `o` whose text is one with the `kinds` of `text_kinds`
// must be to read as that text: a literal (or, with `objects`, also an identifier), unless the
// literal reads as a number, a boolean, a date or a date-time, as one of those kinds in their
// lexical form does.
std::vector<Expr> text_kind_tests(unsigned kinds, const std::string& o, bool objects) {
  using qn_ir::expr::Func;
  auto call = [&](Func f) { return Expr(Expr::Call{f, {Expr::var(o)}}); };
  auto of_literal = [&](Expr e) {
    return objects ? Expr(Expr::Or{{Expr::not_(call(Func::IsLiteral)), std::move(e)}}) : std::move(e);
  };
  std::vector<Expr> all;
  if (!objects) all.push_back(call(Func::IsLiteral));
  if (kinds & 1) all.push_back(Expr::not_(call(Func::IsNumeric)));
  unsigned bit = 2;
  for (std::string_view dt : {cv::kXsdBoolean, cv::kXsdDate, cv::kXsdDateTime}) {
    if (kinds & bit) all.push_back(of_literal(Expr::ne(call(Func::Datatype), Expr::constant(cv::Value::iri(dt)))));
    bit <<= 1;
  }
  return all;
}

// The stored term `o` has the text `text` and reads as that text.
Expr text_test(const std::string& text, const std::string& o, bool objects) {
  std::vector<Expr> all{Expr::eq(Expr(Expr::Call{qn_ir::expr::Func::Str, {Expr::var(o)}}),
                                 Expr::constant(cv::Value::str(text)))};
  for (Expr& e : text_kind_tests(text_kinds(text), o, objects)) all.push_back(std::move(e));
  return all.size() == 1 ? std::move(all.front()) : Expr(Expr::And{std::move(all)});
}

// The terms, decimals, texts and instants of `eq`, written so that two lists of the same ones are equal.
std::string eq_key(const pattern::EqTerms& eq) {
  std::string key;
  for (const cv::Value& t : eq.terms) key += std::to_string(t.index()) + ':' + std::to_string(t.lexical().size()) + ':' + t.lexical();
  key += '|';
  for (double x : eq.decimals) key += std::to_string(std::bit_cast<std::uint64_t>(x)) + ',';
  key += '|';
  for (const std::string& text : eq.texts) key += std::to_string(text.size()) + ':' + text;
  key += '|';
  for (std::int64_t ms : eq.instants) key += std::to_string(ms) + ',';
  return key;
}

Expr datatype_is(const std::string& o, std::string_view dt) {
  return Expr::eq(Expr(Expr::Call{qn_ir::expr::Func::Datatype, {Expr::var(o)}}), Expr::constant(cv::Value::iri(dt)));
}

// The stored term `o` is an integer beyond 64 bits that reads as `x` (of magnitude 2^63 or
// more). The store compares such an integer as its double, and 2^63 - 1 and -2^63 as 2^63 and
// -2^63 too: those two terms are kept out by name, the first because Cypher tells it from
// 2.0^63, the second because, equal to -2.0^63, it is listed among the terms already.
Expr wide_int_test(double x, const std::string& o) {
  std::vector<Expr> all{datatype_is(o, cv::kXsdInteger), Expr::eq(Expr::var(o), Expr::constant(cv::Value(cv::Double{x})))};
  auto other_than = [&](std::int64_t n) {
    all.push_back(Expr::not_(Expr(Expr::SameTerm{Expr::var(o), Expr::constant(cv::Value::integer(n))})));
  };
  if (x == kTwo63) other_than(std::numeric_limits<std::int64_t>::max());
  if (x == -kTwo63) other_than(std::numeric_limits<std::int64_t>::min());
  return Expr(Expr::And{std::move(all)});
}

// The stored term `o` is a decimal that reads as `x`, or, for `x` beyond 64 bits, an integer
// that does. The numbers' index finds it; the datatype keeps the integers and doubles of that
// number, listed one by one, from being found twice.
Expr decimal_test(double x, const std::string& o) {
  Expr decimal(Expr::And{{datatype_is(o, cv::kXsdDecimal), Expr::eq(Expr::var(o), Expr::constant(cv::Value(cv::Double{x})))}});
  if (!pattern::past_int64(x)) return decimal;
  return Expr(Expr::Or{{std::move(decimal), wide_int_test(x, o)}});
}

// The stored term `o` is a date-time with a zone at one of `instants`: the store compares
// date-times by instant, and reads one without a zone as if at UTC, which Cypher never equals.
Expr instant_test(const std::vector<std::int64_t>& instants, const std::string& o) {
  std::vector<Expr> at;
  for (std::int64_t ms : instants) at.push_back(Expr::constant(cv::Value(cv::DateTime{ms, std::int16_t{0}})));
  Expr same = at.size() == 1 ? Expr::eq(Expr::var(o), std::move(at.front()))
                             : Expr(Expr::In{Expr::var(o), std::move(at), false});
  return Expr(Expr::And{{std::move(same), Expr::ne(Expr(Expr::Call{qn_ir::expr::Func::Tz, {Expr::var(o)}}),
                                                   Expr::constant(cv::Value::str("")))}});
}

}  // namespace

namespace pattern {

Expr eq_test(const EqTerms& eq, const std::string& o, bool objects) {
  // Many terms, decimals or texts are each one set the term is looked up in, so that the test
  // costs about the same for any number of them.
  std::vector<Expr> any;
  std::vector<Expr> terms;
  for (const cv::Value& c : eq.terms)
    if (objects || !c.is<cv::Tx>()) terms.push_back(Expr::constant(c));
  if (terms.size() == 1) any.push_back(Expr(Expr::SameTerm{Expr::var(o), std::move(terms.front())}));
  if (terms.size() > 1) any.push_back(Expr(Expr::In{Expr::var(o), std::move(terms), false, true}));
  if (eq.decimals.size() == 1) any.push_back(decimal_test(eq.decimals.front(), o));
  if (eq.decimals.size() > 1) {
    std::vector<Expr> xs;
    for (double x : eq.decimals) xs.push_back(Expr::constant(cv::Value(cv::Double{x})));
    any.push_back(Expr(Expr::And{{datatype_is(o, cv::kXsdDecimal), Expr(Expr::In{Expr::var(o), std::move(xs), false})}}));
    for (double x : eq.decimals)
      if (past_int64(x)) any.push_back(wide_int_test(x, o));
  }
  if (eq.texts.size() == 1) any.push_back(text_test(eq.texts.front(), o, objects));
  if (eq.texts.size() > 1) {
    // The texts by the kinds of term that read as them, each kind's texts one list.
    std::map<unsigned, std::vector<Expr>> by_kinds;
    for (const std::string& text : eq.texts) by_kinds[text_kinds(text)].push_back(Expr::constant(cv::Value::str(text)));
    for (auto& [kinds, texts] : by_kinds) {
      std::vector<Expr> all{Expr(Expr::In{Expr(Expr::Call{qn_ir::expr::Func::Str, {Expr::var(o)}}), std::move(texts), false})};
      for (Expr& e : text_kind_tests(kinds, o, objects)) all.push_back(std::move(e));
      any.push_back(all.size() == 1 ? std::move(all.front()) : Expr(Expr::And{std::move(all)}));
    }
  }
  if (!eq.instants.empty()) any.push_back(instant_test(eq.instants, o));
  if (any.empty()) return Expr::constant(cv::Value::boolean(false));
  return any.size() == 1 ? std::move(any.front()) : Expr(Expr::Or{std::move(any)});
}

EqTerms candidates(const Val& v) {
  EqTerms out;
  if (auto eq = eq_terms(v)) {
    out.decimals = std::move(eq->decimals);
    out.texts = std::move(eq->texts);
    out.instants = std::move(eq->instants);
    for (auto& t : eq->terms)
      if (!t.is<cv::Tx>()) out.terms.push_back(std::move(t));
  } else if (auto t = v.to_term()) {
    out.terms.push_back(std::move(*t));
  }
  return out;
}

void TermSet::add(cv::Value t) {
  std::string key = std::to_string(t.index()) + ':' + t.lexical();
  if (seen_.insert(std::move(key)).second) out_.terms.push_back(std::move(t));
}

void TermSet::add_decimal(double x) {
  if (!std::isnan(x) && seen_decimals_.insert(x).second) out_.decimals.push_back(x);
}

void TermSet::add_text(std::string text) {
  if (seen_texts_.insert(text).second) out_.texts.push_back(std::move(text));
}

void TermSet::add_instant(std::int64_t ms) {
  if (seen_instants_.insert(ms).second) out_.instants.push_back(ms);
}

void TermSet::add_all(EqTerms more) {
  for (auto& t : more.terms) add(std::move(t));
  for (double x : more.decimals) add_decimal(x);
  for (auto& text : more.texts) add_text(std::move(text));
  for (std::int64_t ms : more.instants) add_instant(ms);
}

bool past_int64(double x) { return std::fabs(x) >= kTwo63; }

std::optional<EqTerms> eq_terms(const Val& v) {
  TermSet out;
  auto add = [&](std::optional<cv::Value> t) {
    if (t) out.add(std::move(*t));
  };
  // The double `x` with the terms that read as a number equal to it: zero of either sign and
  // every decimal that reads as `x`.
  auto add_double = [&](double x) {
    if (std::isnan(x)) return;
    add(cv::Value(cv::Double{x}));
    if (x == 0) add(cv::Value(cv::Double{-x}));
    out.add_decimal(x);
  };
  auto add_int = [&](std::int64_t n) {
    add(Val::integer(n).to_term());
    if (n >= 0) add(cv::Value(cv::Tx{static_cast<std::uint64_t>(n)}));
  };
  switch (v.kind()) {
    case Val::Kind::Null: return out.take();
    case Val::Kind::Int: {
      add_int(v.as_int());
      const double x = static_cast<double>(v.as_int());
      if (value::eq3(v, Val::flt(x)) == value::Tri::True) add_double(x);
      return out.take();
    }
    case Val::Kind::Float: {
      const double x = v.as_float();
      add_double(x);
      // An integral float in [-2^63, 2^63) converts exactly, so it equals that integer.
      if (std::trunc(x) == x && x >= -kTwo63 && x < kTwo63) add_int(static_cast<std::int64_t>(x));
      return out.take();
    }
    case Val::Kind::Bool: case Val::Kind::Date: add(v.to_term()); return out.take();
    // Beyond the stored range a time has no term and equals none.
    case Val::Kind::DateTime:
      if (v.as_datetime().ms >= cv::kDateTimeMsMin && v.as_datetime().ms <= cv::kDateTimeMsMax)
        out.add_instant(v.as_datetime().ms);
      return out.take();
    case Val::Kind::LocalDateTime:
      if (v.as_local_datetime() >= cv::kDateTimeMsMin && v.as_local_datetime() <= cv::kDateTimeMsMax)
        add(v.to_term());
      return out.take();
    case Val::Kind::String:
      // Identifiers read as their texts too, and a transaction as its number.
      if (v.as_str().starts_with("urn:quarnel:")) return std::nullopt;
      out.add_text(v.as_str());
      return out.take();
    default: return std::nullopt;
  }
}

Op eq_op(const qn_ir::view::View& view, const TermOrVar& subject, const TermOrVar& key, const EqTerms& eq,
         bool objects, bool with_volatile, const std::string& o) {
  auto at = [&](TermOrVar obj) {
    TriplePattern tp = triple_at(view, subject, key, std::move(obj));
    tp.volatile_ = with_volatile;
    return tp;
  };
  std::vector<Op> each;
  for (const cv::Value& c : eq.terms)
    if (objects || !c.is<cv::Tx>()) each.push_back(at(TermOrVar::constant(c)));
  for (double x : eq.decimals) each.push_back(Op::filter(at(TermOrVar::var(o)), decimal_test(x, o)));
  for (const std::string& text : eq.texts)
    each.push_back(Op::filter(at(TermOrVar::var(o)), text_test(text, o, objects)));
  for (std::int64_t ms : eq.instants) each.push_back(Op::filter(at(TermOrVar::var(o)), instant_test({ms}, o)));
  if (each.empty()) return qn_ir::op::Values{};
  return each.size() == 1 ? std::move(each.front()) : Op(qn_ir::op::Union{std::move(each)});
}

std::optional<Expr> num_test(qn_ir::expr::CmpOp op, const Expr& value, const cv::Value& number) {
  double c = 0;
  if (const auto* i = number.as<cv::Int>()) c = static_cast<double>(i->v);
  else if (const auto* d = number.as<cv::Double>()) c = d->v;
  else return std::nullopt;
  if (!(std::fabs(c) < static_cast<double>(kExactDouble)) || op == qn_ir::expr::CmpOp::Ne) return std::nullopt;
  return Expr::cmp(op, value, Expr::constant(number));
}

bool depends_on_row(const ast::Expr& e) {
  using K = ast::ExprKind;
  return std::visit(
      [](const auto& k) -> bool {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, K::Literal> || std::is_same_v<T, K::Parameter> ||
                      std::is_same_v<T, K::CountStar>) {
          return false;
        } else if constexpr (std::is_same_v<T, K::List>) {
          return any_depends(k.elements);
        } else if constexpr (std::is_same_v<T, K::Map>) {
          return std::any_of(k.entries.begin(), k.entries.end(),
                             [](const ast::expr::MapEntry& m) { return depends_on_row(m.value); });
        } else if constexpr (std::is_same_v<T, K::FunctionCall>) {
          return any_depends(k.args);
        } else if constexpr (std::is_same_v<T, K::Unary> || std::is_same_v<T, K::IsNull> ||
                             std::is_same_v<T, K::HasLabels>) {
          return depends_on_row(*k.operand);
        } else if constexpr (std::is_same_v<T, K::Binary>) {
          return depends_on_row(*k.left) || depends_on_row(*k.right);
        } else if constexpr (std::is_same_v<T, K::Index>) {
          return depends_on_row(*k.base) || depends_on_row(*k.index);
        } else if constexpr (std::is_same_v<T, K::Property>) {
          return depends_on_row(*k.base);
        } else {
          return true;  // variables and every form that binds or reads variables
        }
      },
      static_cast<const K::variant&>(e.kind));
}

}  // namespace pattern

Result<void> Exec::push_prop_val(const std::string& key, bool quoted, Val v, pattern::PropList& props,
                                 std::optional<cv::Value>& id, bool& never) {
  if (key == "@id" && quoted) {
    if (v.is_null()) {
      never = true;
      return {};
    }
    if (v.kind() != Val::Kind::String) return std::unexpected(CypherError::eval("@id must be a string"));
    auto resolved = vocab.resolve_id(v.as_str());
    if (!resolved) return std::unexpected(CypherError::eval(std::move(resolved).error()));
    id = std::move(*resolved);
    return {};
  }
  if (v.is_null() || v.kind() == Val::Kind::Map) {
    never = true;
    return {};
  }
  props.emplace_back(key, pattern::PropVal{pattern::PropVal::Value{std::move(v)}});
  return {};
}

Result<void> Exec::collect_props(const ast::Expr& map, pattern::PropList& props, std::optional<cv::Value>& id,
                                 pattern::Deferred& deferred, bool& never) {
  if (const auto* lit = std::get_if<ast::expr::Map>(&map.kind)) {
    for (const auto& entry : lit->entries) {
      const ast::Name& key = entry.key;
      const bool is_id = key.text == "@id" && key.quoted;
      if (!props_row && pattern::depends_on_row(entry.value)) {
        if (is_id) return std::unexpected(CypherError::unsupported("a row-dependent @id in MATCH", key.span));
        std::string var = fresh("pv");
        deferred.emplace_back(var, entry.value);
        auto iri = resolve_name(key);
        if (!iri) return std::unexpected(std::move(iri).error());
        props.emplace_back(std::move(*iri), pattern::PropVal{pattern::PropVal::Var{std::move(var)}});
        continue;
      }
      const Row none;
      auto v = eval_g(entry.value, props_row ? *props_row : none, nullptr);
      if (!v) return std::unexpected(std::move(v).error());
      const std::size_t before = props.size();
      auto pushed = push_prop_val(key.text, key.quoted, std::move(*v), props, id, never);
      if (!pushed) return pushed;
      if (is_id || props.size() == before) continue;
      auto iri = resolve_name(key);
      if (!iri) return std::unexpected(std::move(iri).error());
      props.back().first = std::move(*iri);
    }
    return {};
  }
  auto v = eval_g(map, Row{}, nullptr);
  if (!v) return std::unexpected(std::move(v).error());
  if (v->kind() != Val::Kind::Map) return std::unexpected(CypherError::syntax("a property map is expected", map.span));
  for (const auto& [key, item] : v->as_map()) {
    const std::size_t before = props.size();
    auto pushed = push_prop_val(key, false, item, props, id, never);
    if (!pushed) return pushed;
    if (props.size() == before) continue;
    auto iri = vocab.resolve_text(key, true);
    if (!iri) return std::unexpected(CypherError::syntax(std::move(iri).error(), map.span));
    props.back().first = std::move(*iri);
  }
  return {};
}

Result<std::optional<Expr>> Exec::prop_constraint(const TermOrVar& subject, const std::string& key,
                                                  const pattern::PropVal& val, const qn_ir::view::View& view,
                                                  bool stmt_names, const Flags& f) {
  // Keys arrive resolved, so a relationship's `validFrom` is the default namespace followed by
  // the name: on a relationship such names read the statement's own times (as `r.validFrom`
  // does), so the map constrains those times too.
  if (stmt_names) {
    const std::string name = vocab.render(key);
    if (is_temporal_name(name)) {
      const std::string pred = std::string(qn_core::vocab::kQn) + name;
      if (const auto* var = std::get_if<pattern::PropVal::Var>(&val.v))
        return Expr::exists(triple(view, subject, pred, TermOrVar::var(var->name)));
      auto term = stmt_time_term(name, std::get<pattern::PropVal::Value>(val.v).val);
      if (!term) return std::nullopt;
      // The store compares a time constant in object position by its instant.
      return Expr::exists(triple(view, subject, pred, TermOrVar::constant(std::move(*term))));
    }
  }
  if (f.rels.contains(key)) return std::nullopt;
  if (const auto* var = std::get_if<pattern::PropVal::Var>(&val.v))
    return Expr::exists(triple(view, subject, key, TermOrVar::var(var->name)));
  const std::string o = fresh("o");
  Op op = triple(view, subject, key, TermOrVar::var(o));
  if (!f.props.contains(key))
    op = Op::filter(std::move(op), qn_ir::expr::Expr::Call{qn_ir::expr::Func::IsLiteral, {Expr::var(o)}});
  const Val& wanted = std::get<pattern::PropVal::Value>(val.v).val;
  if (wanted.kind() == Val::Kind::List)
    return list_constraint(subject, key, wanted.as_list(), view, std::move(op), o, f.props.contains(key));
  // A value whose stored terms can be listed reaches them as the WHERE's lookup does, through
  // the index, and asks exactly what `=` asks of the value read back.
  if (auto eq = pattern::eq_terms(wanted)) {
    if (eq->empty()) return std::nullopt;
    return Expr::exists(pattern::eq_op(view, subject, TermOrVar::constant(cv::Value::iri(key)), *eq,
                                       f.props.contains(key), false, o));
  }
  auto c = wanted.to_term();
  if (!c) return std::nullopt;
  return Expr::exists(Op::filter(std::move(op), Expr::eq(Expr::var(o), Expr::constant(std::move(*c)))));
}

Result<std::optional<Expr>> Exec::list_constraint(const TermOrVar& subject, const std::string& key,
                                                  const value::ValList& items, const qn_ir::view::View& view,
                                                  Op values, const std::string& o, bool objects) {
  // The key holds exactly the list as it reads back: every element among its values, and no
  // value that is none of the elements. Values compare as a read does (1 and 1.0 are one
  // value), so a list written by MERGE is the list that MERGE finds again.
  // Elements stored as the same terms ask the same: each is looked for once, and a value is
  // tested against the terms of all elements at once, so the test grows with the list, not
  // with its square.
  // No property reads back as an empty list (a key that holds nothing reads as null), so the
  // empty list, as `n.key = []`, matches nothing.
  if (items.empty()) return std::nullopt;
  std::vector<pattern::EqTerms> groups;
  pattern::TermSet every;
  std::unordered_set<std::string> asked;
  for (const Val& item : items) {
    auto eq = pattern::eq_terms(item);
    if (!eq) {
      eq.emplace();
      if (auto t = item.to_term()) eq->terms.push_back(std::move(*t));
    }
    if (eq->empty()) return std::nullopt;  // null, NaN, a list or a map is never a stored value
    if (!asked.insert(eq_key(*eq)).second) continue;
    every.add_all(*eq);
    groups.push_back(std::move(*eq));
  }
  auto holds = [&](const pattern::EqTerms& eq) {
    const TermOrVar pred = TermOrVar::constant(cv::Value::iri(key));
    Expr found = Expr::exists(pattern::eq_op(view, subject, pred, eq, objects, false, fresh("o")));
    // A text is most often stored as itself: that statement, found through the index, spares
    // reading every value of the key to find one that reads as the text.
    if (eq.terms.empty() && eq.decimals.empty() && eq.instants.empty() && eq.texts.size() == 1)
      found = Expr(qn_ir::expr::Expr::Or{{Expr::exists(triple(view, subject, key, TermOrVar::constant(cv::Value::str(eq.texts.front())))),
                                          std::move(found)}});
    return found;
  };
  std::vector<Expr> all;
  // Each element its own EXISTS costs SQLite a compilation per element, which grows faster
  // than the list: past a few elements one set-based test says the same. The first element's
  // EXISTS stays in front of it, so that a node without that element is turned away at once.
  constexpr std::size_t kSetBased = 16;
  if (groups.size() < kSetBased) {
    for (const pattern::EqTerms& eq : groups) all.push_back(holds(eq));
    values = Op::filter(std::move(values), Expr::not_(pattern::eq_test(every.get(), o, objects)));
    all.push_back(Expr::not_exists(std::move(values)));
  } else {
    all.push_back(holds(groups.front()));
    QN_TRY_ASSIGN(Expr whole, holds_exactly(key, groups, view, std::move(values), o, objects));
    all.push_back(std::move(whole));
  }
  return Expr(qn_ir::expr::Expr::And{std::move(all)});
}

Result<Expr> Exec::holds_exactly(const std::string& key,
                                 const std::vector<pattern::EqTerms>& groups, const qn_ir::view::View& view,
                                 Op values, const std::string& o, bool objects) {
  // The forms no list can name (decimals, literals of a text, zoned date-times) become the
  // terms the key holds of them: each group is then a list of terms, every term the key holds
  // that equals an element is in some group's list, and the key's values meet the groups in
  // one join. A text is listed as itself; its other forms, the decimals and the zoned times
  // are read in one query over the key's statements, by a test of their datatype whose
  // statement stays the same size for any list (one parameter for each element would cost
  // SQLite time that grows with the square of their number), and sorted here.
  pattern::TermSet unlisted;
  for (const pattern::EqTerms& eq : groups) unlisted.add_all(pattern::EqTerms{{}, eq.decimals, eq.texts, eq.instants});
  std::unordered_map<double, std::vector<cv::Value>> numbers;
  std::unordered_map<std::string, std::vector<cv::Value>> texts;
  std::unordered_map<std::int64_t, std::vector<cv::Value>> instants;
  if (!unlisted.get().empty()) {
    const std::string s = fresh("s");
    const std::string stored = fresh("o");
    using qn_ir::expr::Func;
    const Expr datatype = Expr(Expr::Call{Func::Datatype, {Expr::var(stored)}});
    auto of_type = [&](std::string_view dt) { return Expr::eq(datatype, Expr::constant(cv::Value::iri(dt))); };
    std::vector<Expr> any;
    const auto& numbers_wanted = unlisted.get().decimals;
    if (!numbers_wanted.empty()) any.push_back(of_type(cv::kXsdDecimal));
    if (std::any_of(numbers_wanted.begin(), numbers_wanted.end(), pattern::past_int64))
      any.push_back(of_type(cv::kXsdInteger));
    if (!unlisted.get().instants.empty()) any.push_back(of_type(cv::kXsdDateTime));
    if (!unlisted.get().texts.empty()) {
      // Every literal but a plain text, a double, a decimal or a boolean may read as a text;
      // with `objects` every identifier too.
      std::vector<Expr> other;
      for (std::string_view dt : {cv::kXsdString, cv::kXsdDouble, cv::kXsdDecimal, cv::kXsdBoolean})
        other.push_back(Expr::constant(cv::Value::iri(dt)));
      Expr literal = Expr::not_(Expr(Expr::In{datatype, std::move(other), false}));
      if (objects)
        literal = Expr(Expr::Or{{Expr::not_(Expr(Expr::Call{Func::IsLiteral, {Expr::var(stored)}})), std::move(literal)}});
      any.push_back(std::move(literal));
    }
    Op q = Op::project_distinct(Op::filter(triple(view, TermOrVar::var(s), key, TermOrVar::var(stored)),
                                           any.size() == 1 ? std::move(any.front()) : Expr(Expr::Or{std::move(any)})),
                                {stored});
    QN_TRY_ASSIGN(auto out, run(*runner, std::move(q)));
    std::unordered_set<double> wanted_numbers(unlisted.get().decimals.begin(), unlisted.get().decimals.end());
    std::unordered_set<std::string> wanted_texts(unlisted.get().texts.begin(), unlisted.get().texts.end());
    for (const auto& row : out.rows) {
      const cv::Value* v = cell(row, 0);
      if (!v) continue;
      if (const auto* d = v->as<cv::Decimal>()) {
        if (auto n = qn_core::value::parse_number(d->text); n && wanted_numbers.contains(*n)) numbers[*n].push_back(*v);
        continue;
      }
      if (const auto* t = v->as<cv::DateTime>(); t && t->tz) {
        instants[t->ms].push_back(*v);
        continue;
      }
      const Val read = Val::from_literal(*v);
      if (read.kind() == Val::Kind::Float && v->is<cv::Typed>() && wanted_numbers.contains(read.as_float()))
        numbers[read.as_float()].push_back(*v);  // an integer beyond 64 bits
      // A term reads as a text exactly where `text_test` finds it for that text.
      if (read.kind() == Val::Kind::String && wanted_texts.contains(read.as_str()))
        texts[read.as_str()].push_back(*v);
    }
  }
  const std::string gi = fresh("g");
  std::vector<Expr> every;                         // each term of some group, once
  std::unordered_map<std::string, std::size_t> cover;  // per term: the groups it is in
  std::size_t most = 1;                            // the most groups one term is in
  qn_ir::op::Values table;
  table.vars = {qn_ir::var::Var(gi), qn_ir::var::Var(o)};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const pattern::EqTerms& eq = groups[i];
    pattern::TermSet terms;
    // A term the store has never held is no value of the key; left out, it costs the
    // statement nothing (each would otherwise travel as a term of its own).
    auto add_listed = [&](const cv::Value& t) -> Result<void> {
      if (!objects && t.is<cv::Tx>()) return {};
      if (!qn_core::codec::encode(t).is_inline()) {
        QN_TRY_ASSIGN(auto id, runner->object_id(t));
        if (!id) return {};
      }
      terms.add(t);
      return {};
    };
    for (const cv::Value& t : eq.terms) QN_TRY(add_listed(t));
    auto add_found = [&](const auto& found, const auto& k) {
      if (auto it = found.find(k); it != found.end())
        for (const cv::Value& t : it->second) terms.add(t);
    };
    for (double x : eq.decimals) add_found(numbers, x);
    for (const std::string& text : eq.texts) {
      QN_TRY(add_listed(cv::Value::str(text)));
      add_found(texts, text);
    }
    for (std::int64_t ms : eq.instants) add_found(instants, ms);
    for (cv::Value& t : terms.take().terms) {
      const std::size_t groups_of_term = ++cover[t.debug()];
      if (groups_of_term == 1) every.push_back(Expr::constant(t));
      most = std::max(most, groups_of_term);
      table.rows.push_back({TermOrVar::constant(cv::Value::integer(static_cast<std::int64_t>(i))),
                            TermOrVar::constant(std::move(t))});
    }
  }
  // Three tests, each cheaper than the next and each asked only of the subjects that pass
  // the one before: every value of the key is a term of some group (one lookup per value in
  // the list's terms); the key holds at least as many values as the groups need (a value
  // meets at most `most` groups); its values meet every group (the join with the table,
  // which SQLite reads whole for each subject it asks about). The subject stands for itself
  // inside the counts (`substitute`), so they read its statements through the index.
  const std::int64_t k = static_cast<std::int64_t>(groups.size());
  const std::int64_t needed = (k + static_cast<std::int64_t>(most) - 1) / static_cast<std::int64_t>(most);
  auto at_least = [&](Op rows, const std::string& var, std::int64_t n) {
    const std::string c = fresh("c");
    qn_ir::agg::Agg count = qn_ir::agg::Agg::make(c, qn_ir::agg::AggFunc::count(), Expr::var(var));
    count.distinct = true;
    Op counted = qn_ir::op::Aggregate{std::move(rows), {}, {std::move(count)}};
    Expr out = Expr::exists(Op::filter(std::move(counted),
                                       Expr::cmp(qn_ir::expr::CmpOp::Ge, Expr::var(c), Expr::constant(cv::Value::integer(n)))));
    std::get<qn_ir::expr::Expr::Exists>(out.node).substitute = true;
    return out;
  };
  Op outside = Op::filter(values, every.empty() ? Expr::constant(cv::Value::boolean(true))
                                                : Expr::not_(Expr(Expr::In{Expr::var(o), std::move(every), false, true})));
  std::vector<Expr> all{Expr::not_exists(std::move(outside)), at_least(values, o, needed)};
  all.push_back(at_least(qn_ir::op::Join{{std::move(values), Op(std::move(table))}, {}}, gi, k));
  return Expr(qn_ir::expr::Expr::And{std::move(all)});
}

std::optional<Expr> Exec::in_list(Expr needle, const std::unordered_set<std::string>& set) {
  if (set.empty()) return std::nullopt;
  std::vector<std::string> iris(set.begin(), set.end());
  std::sort(iris.begin(), iris.end());
  std::vector<Expr> items;
  items.reserve(iris.size());
  for (const auto& iri : iris) items.push_back(Expr::constant(cv::Value::iri(iri)));
  return Expr(qn_ir::expr::Expr::In{std::move(needle), std::move(items), false});
}

}  // namespace qn_cypher::exec
