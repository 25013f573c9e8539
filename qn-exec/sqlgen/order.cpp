// ORDER BY terms. Keys are comparison keys, so values of every kind order consistently; where
// an unbound value sorts follows the query's join semantics.

#include <algorithm>

#include "qn-exec/sqlgen/mod.h"

#include "qn-exec/sqlgen/columns.h"

namespace qn_exec::sqlgen {

namespace {

// -2^63 as a double, in SQL.
constexpr std::string_view kMinIntDouble = "-9223372036854775808.0";
// Inline integers have 60-bit payloads: every identifier of one lies strictly between these.
constexpr std::string_view kAboveInts = "9223372036854775807";
constexpr std::string_view kBelowInts = "-9223372036854775807";
constexpr std::string_view kIntLimit = "576460752303423488";  // 2^59

}  // namespace

std::string Gen::direction(bool desc) const {
  if (!desc) return flags_.strict_joins ? "ASC NULLS LAST" : "ASC NULLS FIRST";
  return flags_.strict_joins ? "DESC NULLS FIRST" : "DESC NULLS LAST";
}

Result<std::vector<std::pair<std::string, bool>>> Gen::sort_key_exprs(const std::vector<PKey>& keys,
                                                                       const Rel& scope) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& k : keys) {
    auto val = value(k.expr, scope);
    if (!val) return std::unexpected(std::move(val).error());
    std::string x = val_sql(*val);
    if (!val->dom.as<Dom::Term>()) {
      out.emplace_back(key_of(*val, x), k.desc);
      continue;
    }
    if (flags_.cypher_order) {
      cypher_keys(x, k.desc, out);
      continue;
    }
    // A stored term orders as its comparison key does, but most kinds need no key built: the
    // kind class first, then a value SQLite orders itself (a number, an instant, a day, a
    // boolean, an IRI's text; NaN, as text, after every number), and the key only for the
    // kinds that have no such value.
    // A typed literal that denotes a number (an integer too large to be inline) is a number,
    // exact while it fits 64 bits.
    const std::string tag = "(" + x + " & 15)";
    out.emplace_back("CASE " + tag +
                         " WHEN 0 THEN 2 WHEN 1 THEN 1 WHEN 2 THEN 1 WHEN 3 THEN 3 WHEN 4 THEN 4 WHEN 5 THEN 5 WHEN 6 "
                         "THEN 6 WHEN 7 THEN 7 WHEN 8 THEN 8 WHEN 9 THEN 9 WHEN 10 THEN 9 WHEN 11 THEN 10 WHEN 12 THEN "
                         "CASE WHEN " + dict(x, "num") + " IS NULL THEN 11 ELSE 5 END WHEN 13 THEN 5 WHEN 14 THEN 5 END",
                     k.desc);
    const std::string num = dict(x, "num");
    const std::string lex = dict(x, "lex");
    const std::string ts = term_source();
    const std::string d = alias('d');
    const std::string typed = "(SELECT qn_typed_num(" + d + ".lex, " + d + ".num) FROM " + ts + " AS " + d + " WHERE " +
                              d + ".id = (" + x + " >> 4))";
    out.emplace_back("CASE WHEN " + tag + " IN (5, 6, 8) THEN " + x + " >> 4 WHEN " + tag + " = 7 THEN " + x +
                         " >> 15 WHEN " + tag + " IN (13, 14) THEN COALESCE(" + num + ", '') WHEN " + tag + " = 0 THEN " +
                         lex + " WHEN " + tag + " = 12 THEN " + typed + " END",
                     k.desc);
    // Numbers that tie on their double tie here too, but for a double or decimal at -2^63: it is
    // the integer -2^63, above the integers below it that share its double, as their keys order
    // them. Those terms are found once, by the index on numbers, not by a read of each row's.
    const std::string m = alias('d');
    out.emplace_back("CASE WHEN " + tag + " IN (1, 2, 3, 4, 9, 10, 11, 12) OR (" + tag + " IN (13, 14) AND (" + x +
                         " >> 4) IN (SELECT " + m + ".id FROM " + ts + " AS " + m + " WHERE " + m + ".num = " +
                         std::string(kMinIntDouble) + ")) THEN " + key_of(*val, x) + " END",
                     k.desc);
  }
  return out;
}

void Gen::cypher_keys(const std::string& x, bool desc, std::vector<std::pair<std::string, bool>>& out) {
  const std::string tag = "(" + x + " & 15)";
  // Nodes, blank nodes, statements and typed literals read back as values whose order needs
  // the term's text or datatype; they come first in either direction, where a caller that
  // takes a window sees them.
  out.emplace_back("CASE WHEN " + tag + " IN (1, 2, 3, 12) THEN 0 ELSE 1 END", false);
  // The kinds in their fixed order: zoned before local date-times, dates, strings (an IRI
  // reads as its text), booleans, numbers; no value last.
  out.emplace_back("CASE WHEN " + x + " IS NULL THEN 12 WHEN " + tag + " IN (4, 5, 13, 14) THEN 10 WHEN " + tag +
                       " = 6 THEN 9 WHEN " + tag + " = 7 THEN CASE WHEN ((" + x + " >> 4) & 2047) = 0 THEN 6 ELSE 5 END"
                       " WHEN " + tag + " = 8 THEN 7 ELSE 8 END",
                   desc);
  // Numbers, instants, days and booleans by a value SQLite orders; NaN, kept as text, after
  // every number.
  out.emplace_back("CASE WHEN " + tag + " IN (4, 5, 6, 8) THEN " + x + " >> 4 WHEN " + tag + " = 7 THEN " + x +
                       " >> 15 WHEN " + tag + " IN (13, 14) THEN COALESCE(" + dict(x, "num") + ", '') END",
                   desc);
  // Strings by their bytes, whatever kind of term holds them.
  out.emplace_back("CASE WHEN " + tag + " = 9 THEN qn_sortkey(" + x + ", NULL, NULL, NULL) WHEN " + tag +
                       " IN (0, 10, 11) THEN qn_vkey(" + dict(x, "lex") + ", 9) END",
                   desc);
}

std::optional<std::string> Gen::ordered_merge(const Rel& rel, const Select& outer, const std::vector<PKey>& keys,
                                              const std::vector<std::pair<std::string, bool>>& key_exprs) {
  // The first key's terms in `key_exprs`: Cypher's order adds one that puts first the values
  // whose order the database cannot settle.
  const std::size_t first_terms = flags_.cypher_order ? 4 : 3;
  if (!outer.limit || outer.items.empty() || keys.empty() || key_exprs.size() < first_terms) return std::nullopt;
  const auto* var = keys[0].expr.as<PExpr::Var>();
  const Col* col = var ? rel.col(var->var) : nullptr;
  if (!col || !col->dom.as<Dom::Term>()) return std::nullopt;
  // A range written into this relation's own conditions, so it holds for every row.
  const NumRange* range = nullptr;
  auto at = rel.conds.end();
  for (const auto& r : num_ranges_) {
    if (r.col != col->sql) continue;
    at = std::find(rel.conds.begin(), rel.conds.end(), r.text);
    if (at != rel.conds.end()) {
      range = &r;
      break;
    }
  }
  if (!range) return std::nullopt;
  const std::string& x = col->sql;

  // The range keeps only numbers, so the kind class of the first key is the same in every row
  // and its value decides. Inline integers come in index order by their identifiers, which are
  // 16 times the number plus 5. A stored number v gets the key (16 floor(v) + 5, v - floor(v)),
  // which orders and ties with the integers as v does; beyond the integers' range, and for NaN
  // (kept as text, after every number), the first part is a bound outside every integer's and
  // the second is v itself.
  Rel ints = rel;
  ints.conds[static_cast<std::size_t>(at - rel.conds.begin())] = "((" + x + " & 15) = 5 AND " + range->ints + ")";
  Rel stored = rel;
  stored.conds[static_cast<std::size_t>(at - rel.conds.begin())] = range->stored;
  auto of_number = [&](const std::string& expr) {
    const std::string d = alias('d');
    return "(SELECT " + expr + " FROM (SELECT CASE WHEN " + d + ".tag = 12 THEN qn_typed_num(" + d + ".lex, " + d +
           ".num) ELSE COALESCE(" + d + ".num, '') END AS w FROM term AS " + d + " WHERE " + d + ".id = (" + x +
           " >> 4)))";
  };
  const std::string outside = "typeof(w) = 'text' OR w >= " + std::string(kIntLimit) + " OR w < -" + std::string(kIntLimit);
  const std::string floor = "(CAST(w AS INTEGER) - (w < CAST(w AS INTEGER)))";
  std::string high = of_number("CASE WHEN typeof(w) = 'text' OR w >= " + std::string(kIntLimit) + " THEN " +
                               std::string(kAboveInts) + " WHEN w < -" + std::string(kIntLimit) + " THEN " +
                               std::string(kBelowInts) + " ELSE " + floor + " * 16 + 5 END");
  // Cypher reads a typed number back as a value whose order needs its text: it comes first in
  // either direction, beyond every other number.
  if (flags_.cypher_order)
    high = "CASE WHEN (" + x + " & 15) = 12 THEN " + (keys[0].desc ? "9e999" : "-9e999") + " ELSE " + high + " END";
  const std::string low = of_number("CASE WHEN " + outside + " THEN w ELSE w - " + floor + " END");

  // Sort columns follow the outputs: (inline side, stored side, direction).
  struct SortCol {
    std::string ints, stored, dir;
  };
  const std::string first_dir = direction(keys[0].desc);
  std::vector<SortCol> sort = {{x, high, first_dir}, {"0", low, first_dir}};
  if (!flags_.cypher_order) sort.push_back({"NULL", key_exprs[2].first, first_dir});
  for (std::size_t i = first_terms; i < key_exprs.size(); ++i)
    sort.push_back({key_exprs[i].first, key_exprs[i].first, direction(key_exprs[i].second)});
  Select a, b;
  a.items = b.items = outer.items;
  std::vector<std::string> positions;  // the compound's ORDER BY, by column position
  std::vector<std::string> names;      // the same terms over the derived table
  const std::string q = alias('q');
  for (const auto& c : sort) {
    const std::string name = columns::c_alias(a.items.size());
    a.items.emplace_back(c.ints, name);
    b.items.emplace_back(c.stored, name);
    positions.push_back(std::to_string(a.items.size()) + " " + c.dir);
    names.push_back(q + "." + name + " " + c.dir);
  }
  // Rows that tie on every key come out in the order of their output values.
  for (std::size_t i = key_exprs.size(); i < outer.order_by.size(); ++i)
    for (std::size_t k = 0; k < outer.items.size(); ++k)
      if (outer.items[k].first == outer.order_by[i]) {
        positions.push_back(std::to_string(k + 1));
        names.push_back(q + "." + outer.items[k].second);
        break;
      }
  std::string compound = select(ints, a) + " UNION ALL " + select(stored, b) + " ORDER BY " + join_text(positions, ", ");
  if (outer.offset) compound += " LIMIT " + *outer.limit + " OFFSET " + *outer.offset;
  else compound += " LIMIT " + *outer.limit;
  std::string list;
  for (const auto& [sql, name] : outer.items) list += (list.empty() ? "" : ", ") + q + "." + name + " AS " + name;
  return "SELECT " + list + " FROM (" + compound + ") AS " + q + " ORDER BY " + join_text(names, ", ");
}

Result<std::vector<std::string>> Gen::sort_keys(const std::vector<PKey>& keys, const Rel& scope) {
  auto exprs = sort_key_exprs(keys, scope);
  if (!exprs) return std::unexpected(std::move(exprs).error());
  std::vector<std::string> out;
  for (const auto& [sql, desc] : *exprs) out.push_back(sql + " " + direction(desc));
  return out;
}

}  // namespace qn_exec::sqlgen
