// The index probe of a join between a stored term and a made one (IRI, STRDT or STRLANG of
// values read per row). The exact comparison (Gen::term_eq) reads both sides, so SQLite can only
// test it on every pair of rows. The probe names the identifier the made term has in the store,
// which the triple table's indexes find from the row that made it. It stands beside the exact
// comparison, never in its place: a stored term is the made one only when its identifier is the
// one the probe names, so every pair the comparison keeps passes the probe, and the answer is
// the comparison's.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "qn-exec/sqlgen/mod.h"

namespace qn_exec::sqlgen {

namespace {

// The share of a predicate's statements one term is the subject or object of, as the probe tells
// SQLite's planner.
constexpr const char* kOneTerm = "0.000001";

// Whether SQL text is a column of a triple pattern's row ("t3.o"): it holds stored identifiers
// only (never one of the query's synthetic terms, which the dictionary lacks) and is indexed.
bool triple_column(std::string_view sql) {
  const auto dot = sql.find('.');
  if (!sql.starts_with('t') || dot == std::string_view::npos || dot < 2) return false;
  const std::string_view digits = sql.substr(1, dot - 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const std::string_view column = sql.substr(dot + 1);
  return column == "s" || column == "p" || column == "o";
}

// The domains of made terms: an IRI, or a Mixed value (a literal made of its parts).
bool made_dom(const Dom& d) {
  const auto* n = d.as<Dom::Native>();
  return n && (n->kind == NativeKind::Iri || n->kind == NativeKind::Mixed);
}

}  // namespace

std::optional<std::string> Gen::term_probe(const Col& a, const Col& b, bool unbound_matches) {
  const bool a_stored = a.dom.as<Dom::Term>() && triple_column(a.sql);
  const Col& stored = a_stored ? a : b;
  const Col& made = a_stored ? b : a;
  if (!stored.dom.as<Dom::Term>() || !triple_column(stored.sql) || stored.nullable || !made_dom(made.dom))
    return std::nullopt;
  const bool iri = made.dom.as<Dom::Native>()->kind == NativeKind::Iri;
  const std::string cell = iri ? "qn_mixed(" + made.sql + ", 2)" : made.sql;
  if (!unbound_matches || !made.nullable) return stored.sql + " = " + term_id_of(cell, std::nullopt);
  // An unbound made term joins with every row: the range of all identifiers, which keeps the
  // probe a range SQLite reads from the index. SQLite plans without the values and takes a range
  // for a quarter of the rows per bound, where a bound term names one identifier: without the
  // likelihoods it would rather read every statement of the predicate for each made term.
  const std::string lo = term_id_of(cell, push(SqlValue::integer(std::numeric_limits<std::int64_t>::min())));
  const std::string hi = term_id_of(cell, push(SqlValue::integer(std::numeric_limits<std::int64_t>::max())));
  return "likelihood(" + stored.sql + " >= " + lo + ", " + kOneTerm + ") AND likelihood(" + stored.sql + " <= " + hi +
         ", " + kOneTerm + ")";
}

std::string Gen::term_id_of(const std::string& cell, const std::optional<std::string>& if_null) {
  // The parts of the term's row, found as the dictionary finds a term: its tag and lexical form
  // by the index, then its datatype (an IRI's row) and language.
  auto found = [&](const std::string& c) {
    const std::string d = alias('d');
    const std::string e = alias('d');
    auto part = [&](int i) { return "qn_term_spec(" + c + ", " + std::to_string(i) + ")"; };
    std::string id = "COALESCE(" + part(0) + ", (SELECT (" + d + ".id << 4) | " + d + ".tag FROM term AS " + d +
                     " WHERE " + d + ".tag = " + part(1) + " AND " + d + ".lex = " + part(2) + " AND " + d +
                     ".dt IS (SELECT " + e + ".id << 4 FROM term AS " + e + " WHERE " + e + ".tag = 0 AND " + e +
                     ".lex = " + part(3) + ") AND " + d + ".lang IS " + part(4) + "))";
    return if_null ? "CASE WHEN " + c + " IS NULL THEN " + *if_null + " ELSE " + id + " END" : id;
  };
  if (is_column_sql(cell)) return found(cell);
  // The cell is read several times: it is computed once, in a one-row subquery (the offset keeps
  // SQLite from flattening it into every use).
  const std::string q = alias('q');
  return "(SELECT " + found(q + ".c0") + " FROM (SELECT " + cell + " AS c0 LIMIT -1 OFFSET 0) AS " + q + ")";
}

}  // namespace qn_exec::sqlgen
