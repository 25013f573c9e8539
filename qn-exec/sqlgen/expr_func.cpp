// Calls of the built-in functions: plain SQLite expressions, or the system's own qn_ SQL
// functions, chosen by the domain of the argument. Every result may be NULL; the SQL
// functions answer NULL for input they cannot handle.

#include "qn-exec/sqlgen/mod.h"

#include "qn-core/codec.h"
#include "qn-exec/sqlgen/expr.h"

namespace qn_exec::sqlgen {

namespace v = qn_core::value;
using qn_ir::expr::Func;

namespace {

std::string no_match(const std::string& x) { return "CASE WHEN " + x + " IS NULL THEN NULL ELSE 0 END"; }
std::string yes(const std::string& x) { return "CASE WHEN " + x + " IS NULL THEN NULL ELSE 1 END"; }
// Whether a computed IRI's text `x` names a blank node, which is the blank node itself.
std::string blank_iri(const std::string& x) {
  return "(CASE WHEN " + x + " IS NULL THEN NULL ELSE COALESCE((qn_iri_id(" + x + ") & 15) = 2, 0) END)";
}

// Whether a value is not the literal NULL, which fits every domain.
bool live_sql(const expr::Val& v) { return v.is_const() || *v.sql != "NULL"; }

std::optional<NativeKind> native_of(const Dom& d) {
  if (const auto* n = d.as<Dom::Native>()) return n->kind;
  return std::nullopt;
}

// `last(parts...)`, or when there are more than `group` parts, a chain of calls over even groups
// of them: every call but the last is `link`, and every call but the first takes the result of
// the call before it as its first argument.
std::string chain_sql(const std::vector<std::string>& parts, std::size_t group, const char* link, const char* last) {
  if (parts.size() <= group) return std::string(last) + "(" + join_text(parts, ", ") + ")";
  const std::size_t calls = (parts.size() + group - 2) / (group - 1);
  std::string out;
  std::size_t from = 0;
  for (std::size_t c = 0; c < calls; ++c) {
    const std::size_t to = parts.size() * (c + 1) / calls;
    std::string args = out.empty() ? std::string() : out + ", ";
    for (std::size_t i = from; i < to; ++i) args += (i > from ? ", " : "") + parts[i];
    out = std::string(c + 1 < calls ? link : last) + "(" + args + ")";
    from = to;
  }
  return out;
}

// The text of `parts` joined, built once by the host's qn_concat (a chain of `||` would hold
// every intermediate text). A list longer than one call takes is cut into even groups, each
// call of the chain appending one group to the text the call before it passes on.
std::string concat_sql(const std::vector<std::string>& parts) {
  return chain_sql(parts, kMaxSqlArgs, "qn_concat_part", "qn_concat");
}

// Whether xsd:integer of `v` is an integer cell in every row: the text of a constant that casts
// to one, or of a computed integer, double or boolean, whose text never names a number past 64
// bits that the cast keeps (a double form past 2^63 casts to no integer).
bool int_cast_fits(const expr::Val& v) {
  using udf_fn::CastTarget;
  if (v.is_const())
    return !udf_fn::cast_lexical(v.constant->value.lexical(), static_cast<std::int64_t>(CastTarget::Integer)).as_blob();
  const auto k = native_of(v.dom);
  return k == NativeKind::Int || k == NativeKind::Double || k == NativeKind::Bool;
}

}  // namespace

// A synthetic typed literal's row holds its datatype IRI itself in place of the identifier of
// a datatype term the dictionary may not hold.
std::string Gen::typed_datatype(const std::string& dt) {
  std::string e = alias('d');
  std::string stored = "(SELECT " + e + ".lex FROM term AS " + e + " WHERE " + e + ".id = (" + dt + " >> 4))";
  return synthetic_typed_ ? "CASE WHEN typeof(" + dt + ") = 'text' THEN " + dt + " ELSE " + stored + " END" : stored;
}

std::string Gen::datatype_of_term(const std::string& x) {
  std::string ts = term_source();
  std::string row = alias('d');
  std::string datatype = "(SELECT " + typed_datatype(row + ".dt") + " FROM " + ts + " AS " + row + " WHERE " + row +
                         ".id = (" + x + " >> 4))";
  return "qn_datatype(" + x + ", CASE WHEN (" + x + " & 15) IN (12, 13, 14) THEN " + datatype + " END)";
}

std::string Gen::iri_of(const Val& val, const Val* base) {
  auto resolved = [&](const std::string& ref) {
    return "qn_iri(" + ref + ", " + (base ? str_val(*base) : std::string("NULL")) + ")";
  };
  if (val.is_const()) {
    const Value& c = val.constant->value;
    if (c.is<v::Iri>() || c.is<v::Node>() || c.is<v::Stmt>() || c.is<v::Tx>()) return push(SqlValue::text(c.lexical()));
    return c.is<v::Str>() ? resolved(push(SqlValue::text(c.lexical()))) : "NULL";
  }
  const std::string x = val_sql(val);
  if (expr::is_mixed(val.dom)) return per_form(x, [&](const Val& p) { return iri_of(p, base); });
  if (val.dom.as<Dom::Term>()) {
    std::string s = str_of(val, x);
    return "CASE WHEN (" + x + " & 15) IN (0, 1, 3, 4) THEN " + s + " WHEN (" + x + " & 15) IN (9, 10) THEN " +
           resolved(s) + " END";
  }
  switch (native_of(val.dom).value_or(NativeKind::Int)) {
    case NativeKind::Iri: return x;
    case NativeKind::Str: return resolved(x);
    case NativeKind::Any: return "CASE WHEN typeof(" + x + ") = 'text' THEN " + resolved(x) + " END";
    case NativeKind::Literal: {
      std::string plain = push(SqlValue::text(std::string(v::kXsdString)));
      return "CASE WHEN qn_lit_dt(" + x + ") = " + plain + " THEN " + resolved("qn_lit_lex(" + x + ")") + " END";
    }
    default: return "NULL";
  }
}

Result<Gen::Val> Gen::func(Func f, const std::vector<PExpr>& args, const Rel& scope) {
  std::vector<Val> a;
  for (const auto& arg : args) {
    auto val = value(arg, scope);
    if (!val) return val;
    a.push_back(std::move(*val));
  }
  return call(f, std::move(a));
}

Result<Gen::Val> Gen::call(Func f, std::vector<Val> a) {
  const auto arity = qn_ir::expr::func_arity(f);
  const int n = static_cast<int>(a.size());
  if (n < arity.min || (arity.max >= 0 && n > arity.max))
    return qn_core::fail(qn_core::error::InvalidQuery{
        std::string(qn_ir::expr::func_name(f)) + " takes " + std::to_string(arity.min) + "..=" +
        std::to_string(arity.max) + " arguments, got " + std::to_string(n)});
  // A function of a value of the Mixed domain is that of the form each row's cell takes, where
  // the forms give values of one domain.
  // Forms whose results differ in domain give a Mixed result.
  if (!a.empty() && expr::is_mixed(a[0].dom)) {
    const std::string x = val_sql(a[0]);
    std::vector<Val> outs;
    for (const Val& form : forms(x)) {
      std::vector<Val> args = a;
      args[0] = form;
      auto r = call(f, std::move(args));
      if (!r) return r;
      if (r->is_const()) *r = Val::of_sql(val_sql(*r), r->dom, r->nullable);
      outs.push_back(std::move(*r));
    }
    std::optional<Dom> dom;
    for (const Val& out : outs)
      if (live_sql(out)) dom = !dom || *dom == out.dom ? out.dom : Dom::native(NativeKind::Mixed);
    std::array<std::string, udf_fn::kMixedForms> per;
    for (std::size_t i = 0; i < per.size(); ++i) {
      per[i] = *outs[i].sql;
      if (dom && expr::is_mixed(*dom) && live_sql(outs[i])) {
        auto m = to_mixed(Col{std::nullopt, per[i], outs[i].dom, true});
        if (!m)
          return qn_core::fail(qn_core::error::Unsupported{"a function of a variable bound to literals and other terms"});
        per[i] = std::move(*m);
      }
    }
    return Val::of_sql(form_case(x, per), dom.value_or(Dom::native(NativeKind::Any)), true);
  }

  auto out = [](std::string sql, Dom d) { return Val::of_sql(std::move(sql), std::move(d), true); };
  auto native = [&](std::string sql, NativeKind k) { return out(std::move(sql), Dom::native(k)); };
  const bool term1 = n > 0 && a[0].dom.as<Dom::Term>();
  auto text_call = [&](std::string_view name, const std::vector<Val>& vals) {
    std::string x = str_val(vals[0]);
    return std::string(name) + "(" + x + ", " + str_val(vals[1]) + ")";
  };
  const auto kind1 = n > 0 ? native_of(a[0].dom) : std::nullopt;

  switch (f) {
    case Func::Str:
    case Func::XsdString: return native(str_val(a[0]), NativeKind::Str);
    case Func::Lang: {
      std::string x = val_sql(a[0]);
      if (term1) {
        std::string lang = dict(x, "lang");
        return native("qn_lang(" + x + ", CASE WHEN (" + x + " & 15) = 11 THEN " + lang + " END)", NativeKind::Str);
      }
      if (kind1 == NativeKind::Literal) return native("qn_lit_lang(" + x + ")", NativeKind::Str);
      // An IRI has no language: an error, as for a stored IRI.
      if (kind1 == NativeKind::Iri) return native("NULL", NativeKind::Str);
      return native("CASE WHEN " + x + " IS NULL THEN NULL ELSE '' END", NativeKind::Str);
    }
    case Func::Datatype: {
      std::string x = val_sql(a[0]);
      if (term1) return native(datatype_of_term(x), NativeKind::Iri);
      // The datatype of the term the query returns for the value, whatever SQL holds it as.
      const int k = static_cast<int>(kind1.value_or(NativeKind::Any));
      return native("qn_vdatatype(" + x + ", " + std::to_string(k) + ")", NativeKind::Iri);
    }
    case Func::IsIri: {
      std::string x = val_sql(a[0]);
      if (term1) return native("((" + x + " & 15) IN (0, 1, 3, 4))", NativeKind::Bool);
      if (kind1 == NativeKind::Iri) return native("NOT " + blank_iri(x), NativeKind::Bool);
      return native(no_match(x), NativeKind::Bool);
    }
    case Func::IsLiteral: {
      std::string x = val_sql(a[0]);
      if (term1) return native("((" + x + " & 15) BETWEEN 5 AND 14)", NativeKind::Bool);
      return native(kind1 == NativeKind::Iri ? no_match(x) : yes(x), NativeKind::Bool);
    }
    case Func::IsNumeric: {
      std::string x = val_sql(a[0]);
      // An ill-typed literal, which has no class, is no number.
      if (term1 || kind1 == NativeKind::Literal)
        return native("CASE WHEN " + x + " IS NULL THEN NULL ELSE COALESCE(" + kind_of(a[0], x) + ", 0) = 5 END",
                      NativeKind::Bool);
      if (kind1 == NativeKind::Iri || kind1 == NativeKind::Bool) return native(no_match(x), NativeKind::Bool);
      if (kind1 == NativeKind::Int || kind1 == NativeKind::Double || kind1 == NativeKind::Any)
        return native("(typeof(" + x + ") IN ('integer', 'real') OR " + x + " = " + expr::kNanSql + ")", NativeKind::Bool);
      return native("(typeof(" + x + ") IN ('integer', 'real'))", NativeKind::Bool);
    }
    case Func::IsEntity:
    case Func::IsNode: {
      std::string x = val_sql(a[0]);
      const char* last_tag = f == Func::IsEntity ? "2" : "3";
      if (term1) return native("((" + x + " & 15) <= " + last_tag + ")", NativeKind::Bool);
      return native(kind1 == NativeKind::Iri ? yes(x) : no_match(x), NativeKind::Bool);
    }
    case Func::IsBlank: {
      std::string x = val_sql(a[0]);
      if (kind1 == NativeKind::Iri) return native(blank_iri(x), NativeKind::Bool);
      return native(term1 ? "((" + x + " & 15) = 2)" : no_match(x), NativeKind::Bool);
    }
    case Func::Strlen: return native("qn_strlen(" + str_val(a[0]) + ")", NativeKind::Int);
    case Func::Ucase: return native("qn_ucase(" + str_val(a[0]) + ")", NativeKind::Str);
    case Func::Lcase: return native("qn_lcase(" + str_val(a[0]) + ")", NativeKind::Str);
    case Func::EncodeForUri: return native("qn_encode_uri(" + str_val(a[0]) + ")", NativeKind::Str);
    // SQLite's own text functions stop at a U+0000 inside the text; these see all of it.
    case Func::Contains: return native(text_call("qn_contains", a), NativeKind::Bool);
    case Func::StrStarts: return native(text_call("qn_strstarts", a), NativeKind::Bool);
    case Func::StrEnds: return native(text_call("qn_strends", a), NativeKind::Bool);
    case Func::Regex: {
      std::string x = str_val(a[0]), p = str_val(a[1]);
      std::string fl = n > 2 ? str_val(a[2]) : "''";
      return native("qn_regex(" + x + ", " + p + ", " + fl + ")", NativeKind::Bool);
    }
    case Func::LangMatches: {
      std::string x = str_val(a[0]), y = str_val(a[1]);
      return native("qn_langmatches(" + x + ", " + y + ")", NativeKind::Bool);
    }
    case Func::Iri: return native(iri_of(a[0], n > 1 ? &a[1] : nullptr), NativeKind::Iri);
    case Func::StrDt:
    case Func::StrLang: {
      // The literal is the term it names: STRDT("2", xsd:integer) is the integer 2, a date the
      // inline date, "1.50"^^xsd:decimal the decimal 1.5, whatever reads it.
      std::string x = str_val(a[0]), y = str_val(a[1]);
      const std::string boxed = "qn_lit(" + x + ", " + y + (f == Func::StrLang ? ", 1)" : ", 0)");
      return native("qn_mixed_canon(qn_mixed(" + boxed + ", 3), NULL, NULL, NULL)", NativeKind::Mixed);
    }
    case Func::Substr: {
      std::string s = str_val(a[0]), p = num_val(a[1]);
      std::string l = n > 2 ? num_val(a[2]) : "NULL";
      return native("qn_substr(" + s + ", " + p + ", " + l + ")", NativeKind::Str);
    }
    case Func::StrBefore: return native(text_call("qn_strbefore", a), NativeKind::Str);
    case Func::StrAfter: return native(text_call("qn_strafter", a), NativeKind::Str);
    case Func::Concat: {
      if (a.empty()) return native("''", NativeKind::Str);
      std::vector<std::string> parts, lengths;
      parts.reserve(a.size());
      for (const auto& arg : a) parts.push_back(str_val(arg));
      if (parts.size() == 1) return native("(" + parts[0] + ")", NativeKind::Str);
      // When every part's length is known without its text and one is a term's, a result
      // past the limit is refused before any text is read; a NULL part still makes it NULL.
      std::size_t fixed = 0;
      bool measured = true;
      for (const auto& arg : a) {
        if (arg.is_const()) {
          fixed += arg.constant->value.lexical().size();
        } else if (auto len = term_bytes(arg)) {
          lengths.push_back(std::move(*len));
        } else {
          measured = false;
        }
      }
      std::string text = concat_sql(parts);
      if (!measured || lengths.empty()) return native(text, NativeKind::Str);
      if (fixed > 0) lengths.push_back(std::to_string(fixed));
      return native("CASE WHEN " + chain_sql(lengths, kMaxSqlArgs, "qn_concat_len", "qn_concat_len") +
                        " IS NOT NULL THEN " + text + " END",
                    NativeKind::Str);
    }
    case Func::Replace: {
      std::string x = str_val(a[0]), p = str_val(a[1]), r = str_val(a[2]);
      std::string fl = n > 3 ? str_val(a[3]) : "''";
      return native("qn_replace(" + x + ", " + p + ", " + r + ", " + fl + ")", NativeKind::Str);
    }
    case Func::Abs:
    case Func::Ceil:
    case Func::Floor:
    case Func::Round: {
      NativeKind k = NativeKind::Any;
      if (a[0].is_const()) {
        const Value& c = a[0].constant->value;
        if (c.is<v::Int>()) k = NativeKind::Int;
        else if (c.is<v::Double>() || c.is<v::Decimal>()) k = NativeKind::Double;
      } else if (kind1 == NativeKind::Int || kind1 == NativeKind::Double) {
        k = *kind1;
      }
      const char* name = f == Func::Abs ? "abs(" : f == Func::Ceil ? "qn_ceil(" : f == Func::Floor ? "qn_floor(" : "qn_round(";
      std::string x = num_val(a[0]);
      // SQLite's abs fails on the least integer, whose absolute value lies past 64 bits and so
      // is a double, as its negation is; and it reads the NaN blob as 0.
      const bool least = !a[0].is_const() || expr::int_edge(a[0].constant->value);
      if (f != Func::Abs || (k == NativeKind::Int && !least)) return native(name + x + ")", k);
      std::string text = "CASE " + x;
      if (least) text += " WHEN -9223372036854775808 THEN 9223372036854775808.0";
      if (k != NativeKind::Int) text += std::string(" WHEN ") + expr::kNanSql + " THEN " + expr::kNanSql;
      return native(text + " ELSE abs(" + x + ") END", k);
    }
    case Func::Year:
    case Func::Month:
    case Func::Day:
    case Func::Hours:
    case Func::Minutes:
    case Func::Seconds: {
      NativeKind k = f == Func::Seconds ? NativeKind::Any : NativeKind::Int;
      if (!term1) return native("NULL", k);
      int field = static_cast<int>(f) - static_cast<int>(Func::Year);
      return native("qn_dt(" + val_sql(a[0]) + ", " + std::to_string(field) + ")", k);
    }
    case Func::Timezone:
      return native(term1 ? "qn_timezone(" + val_sql(a[0]) + ")" : "NULL", NativeKind::Literal);
    case Func::Tz: return native(term1 ? "qn_tz(" + val_sql(a[0]) + ")" : "NULL", NativeKind::Str);
    // A cast makes the term it names, as STRDT of its text does. An integer past 64 bits and a
    // zoned date fit no integer or identifier: those casts give the Mixed cell of the term. An
    // integer cast keeps the integer domain, which every reader takes without asking each row's
    // form, where no text it reads names more than 64 bits. A decimal is always a boxed literal.
    case Func::XsdInteger:
      return native("qn_cast(" + str_val(a[0]) + ", 1)", int_cast_fits(a[0]) ? NativeKind::Int : NativeKind::Mixed);
    case Func::XsdDecimal: return native("qn_cast(" + str_val(a[0]) + ", 6)", NativeKind::Literal);
    case Func::XsdDouble: return native("qn_cast(" + str_val(a[0]) + ", 2)", NativeKind::Double);
    case Func::XsdBoolean: return native("qn_cast(" + str_val(a[0]) + ", 3)", NativeKind::Bool);
    case Func::XsdDate: return native("qn_cast(" + str_val(a[0]) + ", 4)", NativeKind::Mixed);
    case Func::XsdDateTime: return out("qn_cast(" + str_val(a[0]) + ", 5)", Dom::term());
  }
  return native("NULL", NativeKind::Any);
}

}  // namespace qn_exec::sqlgen
