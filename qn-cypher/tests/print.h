/*
 * Renders the Cypher syntax tree as compact one-line text, so tests can compare whole trees as
 * strings. The print overloads recurse into each other: expressions hold queries through EXISTS
 * and pattern parts through pattern predicates, and clauses hold expressions, patterns and
 * subquery bodies. Operators come out in prefix form inside parentheses, absent optional parts as
 * "-", and projection items next to their recorded source text.
 */
#pragma once

// A compact text form of the Cypher syntax tree, for tests: one line per statement.

#include <fmt/format.h>

#include <string>
#include <variant>

#include "qn-cypher/ast.h"

namespace qn_cypher::testing {

using namespace qn_cypher::ast;

// Declared ahead because the printers for expressions, queries and pattern parts call each other.
std::string print(const Expr& e);
std::string print(const Query& q);
std::string print(const PatternPart& p);

template <class T, class F>
std::string join(const std::vector<T>& items, F f, const char* sep = ", ") {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += f(items[i]);
  }
  return out;
}

// A name that was written with backticks gets them back, so a quoted and an unquoted name stay
// distinguishable.
inline std::string name(const Name& n) { return n.quoted ? "`" + n.text + "`" : n.text; }

inline std::string print_lit(const Lit& l) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // Doubles get an f after fmt's default form, so 1.5 prints as 1.5f and cannot be confused
        // with an integer. The remaining alternative is placed between single quotes as is.
        if constexpr (std::is_same_v<T, Lit::Null>) return "null";
        else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(v);
        else if constexpr (std::is_same_v<T, double>) return fmt::format("{}f", v);
        else return "'" + v + "'";
      },
      l.value);
}

// An absent optional expression prints as "-", so the slice [1, 2, 3][1..] prints as [1, 2,
// 3][1..-].
inline std::string opt(const std::optional<Box<Expr>>& e) { return e ? print(**e) : "-"; }

inline std::string print(const Expr& e) {
  // Binary nodes print as (op left right) and unary nodes as (op operand), with names from
  // bin_op_name and un_op_name, so the nesting shows how precedence grouped the operands. The
  // final branch prints the operand followed by its labels, joined by colons.
  return std::visit(
      [](const auto& k) -> std::string {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, ExprKind::Literal>) return print_lit(k.lit);
        else if constexpr (std::is_same_v<T, ExprKind::Variable>) return k.name;
        else if constexpr (std::is_same_v<T, ExprKind::Parameter>) return "$" + k.name;
        else if constexpr (std::is_same_v<T, ExprKind::CountStar>) return "count(*)";
        else if constexpr (std::is_same_v<T, ExprKind::List>)
          return "[" + join(k.elements, [](const Expr& x) { return print(x); }) + "]";
        else if constexpr (std::is_same_v<T, ExprKind::Map>)
          return "{" + join(k.entries, [](const expr::MapEntry& x) { return name(x.key) + ": " + print(x.value); }) + "}";
        else if constexpr (std::is_same_v<T, ExprKind::MapProjection>)
          return print(*k.base) + "{" + join(k.items, [](const MapProjItem& it) {
                   return std::visit([](const auto& i) -> std::string {
                     using I = std::decay_t<decltype(i)>;
                     // The last item kind is a key with its own value, as k: 1 in n{.name, .*, k:
                     // 1}.
                     if constexpr (std::is_same_v<I, MapProjItem::Property>) return "." + name(i.key);
                     else if constexpr (std::is_same_v<I, MapProjItem::AllProperties>) return ".*";
                     else if constexpr (std::is_same_v<I, MapProjItem::Variable>) return name(i.variable);
                     else return name(i.key) + ": " + print(i.value);
                   }, it);
                 }) + "}";
        else if constexpr (std::is_same_v<T, ExprKind::Unary>)
          return fmt::format("({} {})", un_op_name(k.op), print(*k.operand));
        else if constexpr (std::is_same_v<T, ExprKind::Binary>)
          return fmt::format("({} {} {})", bin_op_name(k.op), print(*k.left), print(*k.right));
        else if constexpr (std::is_same_v<T, ExprKind::IsNull>)
          return fmt::format("({} {})", k.negated ? "IsNotNull" : "IsNull", print(*k.operand));
        else if constexpr (std::is_same_v<T, ExprKind::Property>) return print(*k.base) + "." + name(k.key);
        else if constexpr (std::is_same_v<T, ExprKind::Index>) return print(*k.base) + "[" + print(*k.index) + "]";
        else if constexpr (std::is_same_v<T, ExprKind::Slice>)
          return print(*k.base) + "[" + opt(k.from) + ".." + opt(k.to) + "]";
        else if constexpr (std::is_same_v<T, ExprKind::FunctionCall>)
          return k.name + "(" + (k.distinct ? "DISTINCT " : "") +
                 join(k.args, [](const Expr& x) { return print(x); }) + ")";
        else if constexpr (std::is_same_v<T, ExprKind::Case>)
          return "(Case " + opt(k.subject) + " " +
                 join(k.alternatives, [](const expr::CaseAlt& a) { return print(a.when) + "=>" + print(a.then); }, " ") +
                 " else " + opt(k.else_) + ")";
        else if constexpr (std::is_same_v<T, ExprKind::ListComprehension>)
          return "[" + name(k.variable) + " IN " + print(*k.list) + " WHERE " + opt(k.where) + " | " + opt(k.mapping) + "]";
        else if constexpr (std::is_same_v<T, ExprKind::Quantifier>)
          return k.quantifier + "(" + name(k.variable) + " IN " + print(*k.list) + " WHERE " + print(*k.predicate) + ")";
        else if constexpr (std::is_same_v<T, ExprKind::Reduce>)
          return "reduce(" + name(k.accumulator) + " = " + print(*k.init) + ", " + name(k.variable) + " IN " +
                 print(*k.list) + " | " + print(*k.expr) + ")";
        else if constexpr (std::is_same_v<T, ExprKind::Exists>) {
          // An EXISTS body is either a whole query, printed in braces, or a list of pattern parts,
          // printed in parentheses.
          if (const auto* q = std::get_if<ExistsBody::Query>(&*k.body)) return "exists{" + print(q->query) + "}";
          const auto& p = std::get<ExistsBody::Patterns>(*k.body);
          return "exists(" + join(p.parts, [](const PatternPart& x) { return print(x); }) + ")";
        } else
          return print(*k.operand) + ":" + join(k.labels, name, ":");
      },
      e.kind);
}

// Each group becomes one colon-led segment whose alternatives are joined by |, so the groups {A}
// and {B, C} print as :A:B|C.
inline std::string labels(const std::vector<std::vector<Name>>& groups) {
  std::string out;
  for (const auto& g : groups) out += ":" + join(g, name, "|");
  return out;
}

inline std::string print(const PatternPart& p) {
  std::string out;
  if (p.variable) out += name(*p.variable) + " = ";
  if (p.shortest) out += *p.shortest == ShortestKind::Shortest ? "shortestPath(" : "allShortestPaths(";
  // Relationship i is printed right after node i; relationships beyond the last node are not
  // printed.
  for (std::size_t i = 0; i < p.nodes.size(); ++i) {
    const NodePat& n = p.nodes[i];
    out += "(" + (n.variable ? name(*n.variable) : "") + labels(n.labels) +
           (n.properties ? " " + print(*n.properties) : "") + ")";
    if (i < p.rels.size()) {
      const RelPat& r = p.rels[i];
      // Every relationship gets brackets, even an empty one, so (a)-->(b) prints as (a)-[]->(b).
      std::string inner = (r.variable ? name(*r.variable) : "");
      if (!r.types.empty()) inner += ":" + join(r.types, name, "|");
      // A variable length prints as *min..max, or as *min.. when there is no upper bound.
      if (r.length) inner += fmt::format("*{}..{}", r.length->min, r.length->max ? std::to_string(*r.length->max) : "");
      if (r.properties) inner += " " + print(*r.properties);
      // Only Incoming gets the left arrow and only Outgoing the right one; any other direction
      // prints as -[...]-.
      out += (r.direction == Direction::Incoming ? "<-[" : "-[") + inner +
             (r.direction == Direction::Outgoing ? "]->" : "]-");
    }
  }
  if (p.shortest) out += ")";
  return out;
}

inline std::string print_time_arg(const TimeArg& a) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, TimeArg::Integer>) return std::to_string(v.value);
        else if constexpr (std::is_same_v<T, TimeArg::Parameter>) return "$" + v.name;
        else if constexpr (std::is_same_v<T, TimeArg::DateTime>) return "datetime:" + v.text;
        else return "date:" + v.text;
      },
      a.kind);
}

inline std::string print_set(const SetItem& s) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // Property assignments print their whole target expression, while Replace and Merge print
        // only the variable; the remaining alternative adds labels.
        if constexpr (std::is_same_v<T, SetItem::Property>) return print(v.target) + " = " + print(v.value);
        else if constexpr (std::is_same_v<T, SetItem::Replace>) return name(v.variable) + " = " + print(v.value);
        else if constexpr (std::is_same_v<T, SetItem::Merge>) return name(v.variable) + " += " + print(v.value);
        else return name(v.variable) + ":" + join(v.labels, name, ":");
      },
      s);
}

inline std::string print_projection(const Projection& p) {
  std::string out = p.distinct ? "DISTINCT " : "";
  if (p.star) out += "*";
  if (p.star && !p.items.empty()) out += ", ";
  out += join(p.items, [](const ProjItem& i) {
    // Each item shows its recorded text in angle brackets before the parsed expression and
    // optional alias.
    return "<" + i.text + ">" + print(i.expression) + (i.alias ? " AS " + name(*i.alias) : "");
  });
  if (!p.order_by.empty())
    out += " ORDER BY " + join(p.order_by, [](const SortItem& s) { return print(s.expression) + (s.descending ? " DESC" : ""); });
  if (p.skip) out += " SKIP " + print(*p.skip);
  if (p.limit) out += " LIMIT " + print(*p.limit);
  return out;
}

inline std::string print_clause(const Clause& c) {
  // Subquery calls print their import list in parentheses even when it is empty, and MERGE always
  // shows both action lists, with empty brackets when a list has none. The final branch is the
  // procedure call, whose YIELD appears only when there are yields.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        auto parts = [](const std::vector<PatternPart>& ps) { return join(ps, [](const PatternPart& p) { return print(p); }); };
        // Only the repeatable-elements mode is marked; every other mode prints like a plain MATCH.
        if constexpr (std::is_same_v<T, Clause::Match>)
          return std::string(v.optional ? "OPTIONAL " : "") + "MATCH" +
                 (v.mode == MatchMode::RepeatableElements ? "[repeatable]" : "") + " " + parts(v.parts) +
                 (v.where ? " WHERE " + print(*v.where) : "");
        else if constexpr (std::is_same_v<T, Clause::Unwind>) return "UNWIND " + print(v.list) + " AS " + name(v.variable);
        else if constexpr (std::is_same_v<T, Clause::Create>) return "CREATE " + parts(v.parts);
        else if constexpr (std::is_same_v<T, Clause::Merge>)
          return "MERGE " + print(v.pattern) + " oncreate[" + join(v.on_create, print_set) + "] onmatch[" +
                 join(v.on_match, print_set) + "]";
        else if constexpr (std::is_same_v<T, Clause::Set>) return "SET " + join(v.items, print_set);
        else if constexpr (std::is_same_v<T, Clause::Remove>)
          return "REMOVE " + join(v.items, [](const RemoveItem& r) {
                   if (const auto* l = std::get_if<RemoveItem::Labels>(&r)) return name(l->variable) + ":" + join(l->labels, name, ":");
                   return print(std::get<RemoveItem::Property>(r).target);
                 });
        else if constexpr (std::is_same_v<T, Clause::Delete>)
          return std::string(v.detach ? "DETACH " : "") + "DELETE " + join(v.targets, [](const Expr& x) { return print(x); });
        else if constexpr (std::is_same_v<T, Clause::With>)
          return "WITH " + print_projection(v.projection) + (v.where ? " WHERE " + print(*v.where) : "");
        else if constexpr (std::is_same_v<T, Clause::Return>) return "RETURN " + print_projection(v.projection);
        else if constexpr (std::is_same_v<T, Clause::CallSubquery>)
          return "CALL (" + join(v.imports, name) + ") {" + print(*v.body) + "}";
        else
          return "CALL " + v.name + "(" + join(v.arguments, [](const Expr& x) { return print(x); }) + ")" +
                 (v.yields.empty() ? "" : " YIELD " + join(v.yields, [](const auto& y) {
                   return name(y.first) + (y.second ? " AS " + name(*y.second) : "");
                 }));
      },
      c);
}

inline std::string print_single(const SingleQuery& s) {
  std::string out;
  // A time selection becomes a USE prefix: asof= with its argument, history for any other
  // transaction selection, and valid= for a valid time, followed by a | separator.
  if (s.time) {
    out += "USE";
    if (s.time->tx) {
      if (const auto* a = std::get_if<TxSel::AsOf>(&*s.time->tx)) out += " asof=" + print_time_arg(a->arg);
      else out += " history";
    }
    if (s.time->valid) out += " valid=" + print_time_arg(*s.time->valid);
    out += " | ";
  }
  return out + join(s.clauses, print_clause, " | ");
}

inline std::string print(const Query& q) {
  // front() needs at least one single query. union_all[i - 1] holds the flag of the UNION between
  // singles i - 1 and i, so it has one entry fewer than singles.
  std::string out = print_single(q.singles.front());
  for (std::size_t i = 1; i < q.singles.size(); ++i)
    out += std::string(q.union_all[i - 1] ? " UNION ALL " : " UNION ") + print_single(q.singles[i]);
  return out;
}

}  // namespace qn_cypher::testing
