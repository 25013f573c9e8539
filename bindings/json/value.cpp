#include "bindings/json/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "qn-core/codec.h"
#include "qn-core/mapping.h"
#include "qn-core/shown.h"
#include "qn-core/vocab.h"

namespace quarnel_json::value {
namespace {

using namespace qn_core::value;

constexpr std::int64_t kMaxExactInt = std::int64_t{1} << 53;

bool is_uint(const Json& j) { return j.is_number_unsigned(); }

std::optional<std::uint64_t> id_number(const Json& j) {
  if (!j.is_number_unsigned()) return std::nullopt;
  return j.get<std::uint64_t>();
}

ArgError not_a_term(const Json& j) { return ArgError(shown_json(j) + " is not a term"); }

// The text of a JSON integer that does not fit a signed 64-bit integer: one past 2^63 - 1,
// which arrives unsigned, or one written past 64 bits.
std::optional<std::string> beyond_int64(const Json& j) {
  if (j.is_number_unsigned()) {
    auto n = j.get<std::uint64_t>();
    if (n <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::to_string(n);
  }
  if (auto written = written_integer(j)) return std::string(*written);
  return std::nullopt;
}

}  // namespace

ArgError ArgError::placed(std::string where) const {
  ArgError out = *this;
  if (place_) {
    out.message_.insert(*place_, " in " + where);
    out.place_.reset();
  }
  return out;
}

ArgError ArgError::in_parameter(std::string_view name) const { return placed("parameter " + quote_text(name)); }

ArgError ArgError::at(std::string_view member) const {
  using qn_core::error::TermPosition;
  ArgError out = placed(quote_text(member));
  if (member == "s") out.position_ = TermPosition::Subject;
  else if (member == "p") out.position_ = TermPosition::Predicate;
  else if (member == "o") out.position_ = TermPosition::Object;
  else if (member == "key") out.position_ = TermPosition::Key;
  return out;
}

qn_core::Error ArgError::into_core() const {
  if (term_) return qn_core::error::InvalidTerm{position_, message_};
  return qn_core::error::Custom{std::make_shared<ArgError>(*this)};
}

ArgResult<std::optional<std::string_view>> form_of(const Json& j, std::span<const Form> forms, std::string_view what) {
  if (!j.is_object()) return std::nullopt;
  const Form* form = nullptr;
  for (const auto& [key, _] : j.items()) {
    auto it = std::ranges::find(forms, std::string_view(key), &Form::key);
    if (it == forms.end()) continue;
    if (form) {
      std::string text = std::string(what) + " holds two forms, " + quote_text(form->key) + " and " + quote_text(key);
      return std::unexpected(ArgError::in_term(std::move(text), what.size()));
    }
    form = &*it;
  }
  if (!form) return std::nullopt;
  for (const auto& [key, _] : j.items()) {
    if (key == form->key || std::ranges::find(form->beside, std::string_view(key)) != form->beside.end()) continue;
    std::string text = "unknown member " + quote_text(key) + " of " + std::string(what);
    const std::size_t place = text.size();
    return std::unexpected(ArgError::in_term(std::move(text), place));
  }
  return form->key;
}

ArgResult<std::optional<std::string_view>> term_form(const Json& j) {
  static constexpr std::string_view kLexMembers[] = {"datatype", "lang"};
  static constexpr Form kTermForms[] = {{"$int"}, {"bnode"}, {"iri"}, {"lex", kLexMembers},
                                        {"node"}, {"ref"},   {"stmt"}, {"tx"}};
  return form_of(j, kTermForms, "a term");
}

Json value_to_json(const Value& v) {
  struct ToJson {
    Json lexd(const Value& x) const { return Json{{"lex", x.lexical()}, {"datatype", std::string(x.datatype())}}; }
    const Value& self;
    Json operator()(const Iri& x) const { return Json{{"iri", x.iri}}; }
    Json operator()(const Node& x) const { return Json{{"node", x.n}}; }
    Json operator()(const BNode& x) const { return Json{{"bnode", x.n}}; }
    Json operator()(const Stmt& x) const { return Json{{"stmt", x.eid.number()}}; }
    Json operator()(const Tx& x) const { return Json{{"tx", x.n}}; }
    Json operator()(const Int& x) const {
      if (x.v >= -kMaxExactInt && x.v <= kMaxExactInt) return Json(x.v);
      return Json{{"$int", std::to_string(x.v)}};
    }
    Json operator()(const Bool& x) const { return Json(x.v); }
    Json operator()(const Str& x) const { return Json(x.s); }
    Json operator()(const LangStr& x) const { return Json{{"lex", x.lex}, {"lang", x.lang}}; }
    Json operator()(const Double& x) const {
      // An integral double written as a JSON number would read back as an integer.
      if (std::isfinite(x.v) && x.v != std::trunc(x.v)) return Json(x.v);
      return lexd(self);
    }
    Json operator()(const DateTime&) const { return lexd(self); }
    Json operator()(const Date&) const { return lexd(self); }
    Json operator()(const Typed& x) const {
      // Integers beyond the inline range are stored as typed literals; within 64 bits they take
      // the one form every reader gives an integer past 2^53.
      std::int64_t n = 0;
      if (x.datatype == kXsdInteger && canonical_integer(x.lex) == x.lex &&
          std::from_chars(x.lex.data(), x.lex.data() + x.lex.size(), n).ec == std::errc())
        return Json{{"$int", x.lex}};
      return Json{{"lex", x.lex}, {"datatype", x.datatype}};
    }
    Json operator()(const Decimal&) const { return lexd(self); }
  };
  return std::visit(ToJson{v}, v.variant());
}

void append_value(std::string& out, const Value& v) {
  // One-member objects keyed by their kind, numbers, booleans and strings: the rest (literals
  // with datatype or language, doubles, big integers) is rare enough to take the tree.
  auto entity = [&](std::string_view key, std::uint64_t n) {
    out += "{\"";
    out += key;
    out += "\":";
    append_uint(out, n);
    out += '}';
  };
  const auto& var = v.variant();
  if (const auto* x = std::get_if<Iri>(&var)) {
    out += "{\"iri\":";
    append_string(out, x->iri);
    out += '}';
  } else if (const auto* s = std::get_if<Str>(&var)) {
    append_string(out, s->s);
  } else if (const auto* i = std::get_if<Int>(&var); i && i->v >= -kMaxExactInt && i->v <= kMaxExactInt) {
    append_int(out, i->v);
  } else if (const auto* b = std::get_if<Bool>(&var)) {
    out += b->v ? "true" : "false";
  } else if (const auto* n = std::get_if<Node>(&var)) {
    entity("node", n->n);
  } else if (const auto* bn = std::get_if<BNode>(&var)) {
    entity("bnode", bn->n);
  } else if (const auto* st = std::get_if<Stmt>(&var)) {
    entity("stmt", st->eid.number());
  } else if (const auto* t = std::get_if<Tx>(&var)) {
    entity("tx", t->n);
  } else {
    out += write_json(value_to_json(v));
  }
}

ArgResult<Value> value_from_json(const Json& j) {
  if (j.is_boolean()) return Value::boolean(j.get<bool>());
  // A JSON integer is an xsd:integer however long: the nearest double would be another number.
  if (auto big = beyond_int64(j)) return Value::big_integer(*big);
  if (j.is_number_integer()) return Value::integer(j.get<std::int64_t>());
  if (j.is_number_float()) {
    double x = j.get<double>();
    if (!std::isfinite(x)) return std::unexpected(ArgError("number " + shown_json(j) + " is not a term"));
    return Value(Double{x});
  }
  if (j.is_string()) return Value::str(j.get_ref<const std::string&>());
  if (!j.is_object()) return std::unexpected(not_a_term(j));
  // Every member counts: a misspelt "lang" or "datatype", or a second form, would otherwise
  // change what is written without a word.
  auto form = term_form(j);
  if (!form) return std::unexpected(std::move(form).error());
  if (!*form || **form == "ref") return std::unexpected(not_a_term(j));
  auto text_member = [&](const char* key) -> const std::string* {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  // So does each member's kind: a "lang" of another kind read as absent would make another literal.
  auto lex_member = [&](const char* key) -> ArgResult<std::optional<std::string_view>> {
    auto it = j.find(key);
    if (it == j.end()) return std::nullopt;
    if (it->is_string()) return std::optional<std::string_view>(it->get_ref<const std::string&>());
    std::string text = "member " + quote_text(key) + " of a term";
    const std::size_t place = text.size();
    return std::unexpected(ArgError::in_term(std::move(text) + " must be a string", place));
  };
  auto number_member = [&](const char* key) -> std::optional<std::uint64_t> {
    auto it = j.find(key);
    return it != j.end() ? id_number(*it) : std::nullopt;
  };
  if (const auto* iri = text_member("iri")) {
    // SPARQL could never name such an IRI again, and Cypher would read it back garbled.
    if (auto fault = qn_core::mapping::iri_fault(*iri))
      return std::unexpected(ArgError::invalid_term(shown_json(Json(*iri)) + " is not an absolute IRI: " + *fault));
    return Value::iri(*iri);
  }
  // Numbers of 2^60 and above would wrap when shifted into an identifier.
  static constexpr const char* kEntityKeys[] = {"node", "bnode", "stmt", "tx"};
  for (std::size_t k = 0; k < 4; ++k) {
    auto n = number_member(kEntityKeys[k]);
    if (!n) continue;
    if (*n > kMaxIdNumber) return std::unexpected(not_a_term(j));
    if (k < 2 && *n > qn_core::codec::kLastCountedNumber)
      return std::unexpected(ArgError::invalid_term(qn_core::codec::counted_number_too_large(k == 0, *n)));
    switch (k) {
      case 0: return Value(Node{*n});
      case 1: return Value(BNode{*n});
      case 2: return Value(Stmt{qn_core::Eid::from_number(*n)});
      default: return Value(Tx{*n});
    }
  }
  if (const auto* big = text_member("$int")) {
    // Past 64 bits a term stays an xsd:integer; a text that is no integer at all was meant as none.
    if (!qn_core::value::canonical_integer(*big))
      return std::unexpected(ArgError(quote_text(*big) + " is not an integer"));
    return Value::big_integer(*big);
  }
  if (const auto* lex = text_member("lex")) {
    auto dt = lex_member("datatype");
    if (!dt) return std::unexpected(std::move(dt).error());
    auto lang = lex_member("lang");
    if (!lang) return std::unexpected(std::move(lang).error());
    // Checked here, before the tag is lower-cased, so that the message shows it as written.
    if (*lang && !valid_lang_tag(**lang))
      return std::unexpected(ArgError::invalid_term(std::string(kLangTagRule) + ": " + shown_json(j)));
    // A language tag makes the literal an rdf:langString; another datatype would be dropped.
    if (*lang && *dt && **dt != qn_core::vocab::kRdfLangString)
      return std::unexpected(ArgError::invalid_term(
          "a literal with a language tag takes no datatype other than rdf:langString: " + shown_json(j)));
    return Value::literal(*lex, *dt, *lang);
  }
  return std::unexpected(not_a_term(j));
}

ArgResult<std::optional<std::int64_t>> time_from_json(const Json& j) {
  if (j.is_null()) return std::optional<std::int64_t>{};
  if (j.is_number_unsigned()) {
    auto n = j.get<std::uint64_t>();
    if (n <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::optional<std::int64_t>{std::int64_t(n)};
  } else if (j.is_number_integer()) {
    return std::optional<std::int64_t>{j.get<std::int64_t>()};
  }
  if (j.is_number() || written_integer(j))
    return std::unexpected(ArgError("time " + shown_json(j) + " is not an integer of milliseconds"));
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (auto dt = parse_datetime(s)) return std::optional<std::int64_t>{dt->ms};
    if (auto days = parse_date(s)) {
      std::int64_t ms = 0;
      if (!__builtin_mul_overflow(*days, std::int64_t{86400000}, &ms)) return std::optional<std::int64_t>{ms};
    }
    return std::unexpected(ArgError("time " + shown_json(j) + " is not a date or date-time"));
  }
  return std::unexpected(ArgError(shown_json(j) + " is not a time"));
}

ArgResult<qn_core::Eid> eid_from_json(const Json& j, const References& refs) {
  auto not_stmt = [&] { return std::unexpected(ArgError(shown_json(j) + " is not a statement id")); };
  if (j.is_number()) {
    if (!is_uint(j) || j.get<std::uint64_t>() > kMaxIdNumber) return not_stmt();
    return qn_core::Eid::from_number(j.get<std::uint64_t>());
  }
  static constexpr Form kEidForms[] = {{"ref"}, {"stmt"}};
  auto form = form_of(j, kEidForms, "a statement id");
  if (!form) return std::unexpected(std::move(form).error());
  if (*form) {
    if (auto it = j.find("stmt"); it != j.end() && is_uint(*it)) {
      if (it->get<std::uint64_t>() > kMaxIdNumber) return not_stmt();
      return qn_core::Eid::from_number(it->get<std::uint64_t>());
    }
    if (auto it = j.find("ref"); it != j.end() && it->is_string()) {
      const auto& name = it->get_ref<const std::string&>();
      auto found = refs.find(name);
      if (found == refs.end()) return std::unexpected(ArgError("no earlier operation is named " + quote_text(name)));
      return found->second;
    }
  }
  return not_stmt();
}

namespace {

// An optional sign and at least one ASCII digit, nothing else, within 64 bits.
std::optional<std::int64_t> parse_i64_text(std::string_view t) {
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  std::uint64_t mag = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    if (mag > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
    mag = mag * 10 + static_cast<std::uint64_t>(c - '0');
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (mag > kMax + (neg ? 1 : 0)) return std::nullopt;
  return neg ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
}

// The typed-literal form of a date or a date-time: a Cypher Date, DateTime (with a zone) or
// LocalDateTime; a date with a zone reads as a stored one does, as the string of its lexical
// form, and is written back as a date. None for an object of another shape, which stays a map.
std::optional<ArgResult<qn_cypher::value::CypherValue>> temporal_from_json(const Json& j) {
  using qn_cypher::value::CypherValue;
  const Json& lex = member(j, "lex");
  const Json& dt = member(j, "datatype");
  if (!lex.is_string() || !dt.is_string()) return std::nullopt;
  const auto& datatype = dt.get_ref<const std::string&>();
  if (datatype != kXsdDate && datatype != kXsdDateTime) return std::nullopt;
  const auto& text = lex.get_ref<const std::string&>();
  Value v = Value::literal(text, datatype, std::nullopt);
  if (const auto* d = v.as<Date>()) return CypherValue(qn_cypher::value::CypherDate{d->days});
  if (const auto* t = v.as<DateTime>()) {
    if (t->tz) return CypherValue(qn_cypher::value::CypherDateTime{t->ms, *t->tz});
    return CypherValue(qn_cypher::value::CypherLocalDateTime{t->ms});
  }
  if (datatype == kXsdDate && parse_date(text)) return CypherValue(qn_cypher::value::CypherZonedDate{v.lexical()});
  return std::unexpected(
      ArgError(quote_text(text) + (datatype == kXsdDate ? " is not a date" : " is not a date-time")));
}

}  // namespace

ArgResult<qn_cypher::value::CypherValue> cypher_from_json(const Json& j) {
  using qn_cypher::value::CypherValue;
  if (j.is_null()) return CypherValue();
  if (j.is_boolean()) return CypherValue(j.get<bool>());
  if (j.is_string()) return CypherValue(j.get<std::string>());
  // Cypher's integers have 64 bits; a float in place of the integer written would be another number.
  if (auto big = beyond_int64(j))
    return std::unexpected(ArgError(qn_core::shown::between(*big, "", "") + " does not fit a 64-bit integer"));
  if (j.is_number_integer()) return CypherValue(j.get<std::int64_t>());
  if (j.is_number_float()) return CypherValue(j.get<double>());
  if (j.is_array()) {
    qn_cypher::value::CypherList out;
    out.reserve(j.size());
    for (const Json& el : j) {
      auto v = cypher_from_json(el);
      if (!v) return v;
      out.push_back(std::move(*v));
    }
    return CypherValue(std::move(out));
  }
  const Json& big = member(j, "$int");
  auto temporal = temporal_from_json(j);
  if (big.is_string() || temporal) {
    // A typed object is that one value: a member beside its form would be dropped unseen.
    static constexpr std::string_view kDateMembers[] = {"datatype"};
    static constexpr Form kTypedForms[] = {{"$int"}, {"lex", kDateMembers}};
    auto form = form_of(j, kTypedForms, "a typed value");
    if (!form) return std::unexpected(std::move(form).error());
  }
  if (big.is_string()) {
    const auto& text = big.get_ref<const std::string&>();
    auto i = parse_i64_text(text);
    if (!i && !qn_core::value::canonical_integer(text))
      return std::unexpected(ArgError(quote_text(text) + " is not an integer"));
    if (!i) return std::unexpected(ArgError(quote_text(text) + " does not fit a 64-bit integer"));
    return CypherValue(*i);
  }
  if (temporal) return std::move(*temporal);
  qn_cypher::value::CypherMap out;
  for (const auto& [k, el] : j.items()) {
    auto v = cypher_from_json(el);
    if (!v) return v;
    out.emplace(k, std::move(*v));
  }
  return CypherValue(std::move(out));
}

ArgResult<qn_cypher::value::CypherParams> params_from_json(const Json& j) {
  qn_cypher::value::CypherParams out;
  if (j.is_null()) return out;
  if (!j.is_object()) return std::unexpected(ArgError("params must be an object"));
  for (const auto& [k, el] : j.items()) {
    auto v = cypher_from_json(el);
    if (!v) return std::unexpected(v.error().in_parameter(k));
    out.emplace(k, std::move(*v));
  }
  return out;
}

}  // namespace quarnel_json::value
