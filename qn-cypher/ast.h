#pragma once

// The Cypher syntax tree the front end builds and the engine reads: a plain owned value.
// Every node owns its children (single children boxed, lists as vectors), nothing is shared,
// and copying a node copies its whole subtree. Names, labels and types are texts as written;
// every span is a byte range of the whole statement text, also inside `CALL { }` bodies.
//
// Sum types derive from std::variant and name their alternatives as members, so that both
// `std::visit(f, clause)` and `std::get_if<Clause::Match>(&clause)` work.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qn-core/box.h"
#include "qn-cypher/span.h"

namespace qn_cypher::ast {

using span::Span;

// A single owned child with deep-copy semantics.
using qn_core::Box;

// An identifier as written; `text` is decoded (backquotes removed, doubled backquote undone).
struct Name {
  std::string text;
  Span span;
  bool quoted = false;
};

enum class BinOp : std::uint8_t {
  Or, Xor, And, Eq, Ne, Lt, Le, Gt, Ge, Regex, In, StartsWith, EndsWith, Contains,
  Add, Sub, Mul, Div, Mod, Pow,
};

enum class UnOp : std::uint8_t { Plus, Neg, Not };

// The text name of an operator (`Or`, `Add`, ...).
const char* bin_op_name(BinOp op);
const char* un_op_name(UnOp op);

// A literal: null, boolean, 64-bit integer, float, or text with its escapes resolved.
struct Lit {
  struct Null {
    friend bool operator==(const Null&, const Null&) = default;
  };
  using Value = std::variant<Null, bool, std::int64_t, double, std::string>;
  Value value;
};

struct Expr;
struct ExistsBody;
struct Query;
struct MapProjItem;

namespace expr {
struct Literal { Lit lit; };
struct Variable { std::string name; };
// A parameter as written (`$p`), or read through `date($p)` or `datetime($p)`.
struct Parameter {
  enum class As { Written, Date, DateTime };
  std::string name;
  As as = As::Written;
};
struct CountStar {};
struct List { std::vector<Expr> elements; };
struct MapEntry;
struct Map { std::vector<MapEntry> entries; };
struct MapProjection;
struct MapProjection { Box<Expr> base; std::vector<MapProjItem> items; };
struct Unary { UnOp op; Box<Expr> operand; };
struct Binary { BinOp op; Box<Expr> left; Box<Expr> right; };
struct IsNull { Box<Expr> operand; bool negated = false; };
struct Property { Box<Expr> base; Name key; };
struct Index { Box<Expr> base; Box<Expr> index; };
struct Slice { Box<Expr> base; std::optional<Box<Expr>> from; std::optional<Box<Expr>> to; };
struct FunctionCall { std::string name; std::vector<Expr> args; bool distinct = false; };
struct CaseAlt;
struct Case {
  std::optional<Box<Expr>> subject;
  std::vector<CaseAlt> alternatives;
  std::optional<Box<Expr>> else_;
};
struct ListComprehension {
  Name variable;
  Box<Expr> list;
  std::optional<Box<Expr>> where;
  std::optional<Box<Expr>> mapping;
};
struct Quantifier { std::string quantifier; Name variable; Box<Expr> list; Box<Expr> predicate; };
struct Reduce { Name accumulator; Box<Expr> init; Name variable; Box<Expr> list; Box<Expr> expr; };
struct Exists { Box<ExistsBody> body; };
struct HasLabels { Box<Expr> operand; std::vector<Name> labels; };
}  // namespace expr

// What an expression node is, with its operands; the alternative's index is the kind's code.
struct ExprKind
    : std::variant<expr::Literal, expr::Variable, expr::Parameter, expr::CountStar, expr::List,
                   expr::Map, expr::MapProjection, expr::Unary, expr::Binary, expr::IsNull,
                   expr::Property, expr::Index, expr::Slice, expr::FunctionCall, expr::Case,
                   expr::ListComprehension, expr::Quantifier, expr::Reduce, expr::Exists,
                   expr::HasLabels> {
  using variant::variant;
  using Literal = expr::Literal;
  using Variable = expr::Variable;
  using Parameter = expr::Parameter;
  using CountStar = expr::CountStar;
  using List = expr::List;
  using Map = expr::Map;
  using MapProjection = expr::MapProjection;
  using Unary = expr::Unary;
  using Binary = expr::Binary;
  using IsNull = expr::IsNull;
  using Property = expr::Property;
  using Index = expr::Index;
  using Slice = expr::Slice;
  using FunctionCall = expr::FunctionCall;
  using Case = expr::Case;
  using ListComprehension = expr::ListComprehension;
  using Quantifier = expr::Quantifier;
  using Reduce = expr::Reduce;
  using Exists = expr::Exists;
  using HasLabels = expr::HasLabels;
};

struct Expr {
  ExprKind kind;
  Span span;
};

namespace expr {
struct MapEntry { Name key; Expr value; };
struct CaseAlt { Expr when; Expr then; };
}  // namespace expr

namespace map_proj {
struct Property { Name key; };
struct AllProperties {};
struct Variable { Name variable; };
struct Literal { Name key; Expr value; };
}  // namespace map_proj

struct MapProjItem
    : std::variant<map_proj::Property, map_proj::AllProperties, map_proj::Variable, map_proj::Literal> {
  using variant::variant;
  using Property = map_proj::Property;
  using AllProperties = map_proj::AllProperties;
  using Variable = map_proj::Variable;
  using Literal = map_proj::Literal;
};


// ----- statements -----

enum class MatchMode : std::uint8_t { DifferentRelationships, RepeatableElements };
enum class Direction : std::uint8_t { Outgoing, Incoming, Either };
enum class ShortestKind : std::uint8_t { Shortest, AllShortest };

struct LengthRange {
  std::uint32_t min = 1;
  std::optional<std::uint32_t> max;
  Span span;
};

struct NodePat {
  std::vector<std::vector<Name>> labels;  // every group must hold; within a group, any label
  std::optional<Name> variable;
  std::optional<Expr> properties;
  Span span;
};

struct RelPat {
  std::vector<Name> types;  // alternatives; empty when none is written
  std::optional<Name> variable;
  std::optional<Expr> properties;
  std::optional<LengthRange> length;
  Span span;
  Direction direction = Direction::Outgoing;
};

// nodes.size() == rels.size() + 1; relationship i joins node i and node i + 1.
struct PatternPart {
  std::vector<NodePat> nodes;
  std::vector<RelPat> rels;
  std::optional<Name> variable;
  Span span;
  std::optional<ShortestKind> shortest;
};

namespace set_item {
struct Property { Expr target; Expr value; Span span; };  // target is an expr::Property
struct Replace { Name variable; Expr value; Span span; };
struct Merge { Name variable; Expr value; Span span; };
struct Labels { Name variable; std::vector<Name> labels; Span span; };
}  // namespace set_item

struct SetItem : std::variant<set_item::Property, set_item::Replace, set_item::Merge, set_item::Labels> {
  using variant::variant;
  using Property = set_item::Property;
  using Replace = set_item::Replace;
  using Merge = set_item::Merge;
  using Labels = set_item::Labels;
};

namespace remove_item {
struct Property { Expr target; };
struct Labels { Name variable; std::vector<Name> labels; };
}  // namespace remove_item

struct RemoveItem : std::variant<remove_item::Property, remove_item::Labels> {
  using variant::variant;
  using Property = remove_item::Property;
  using Labels = remove_item::Labels;
};

struct ProjItem {
  std::string text;  // the expression's source text, trimmed; the column name without alias
  std::optional<Name> alias;
  Expr expression;
  Span span;  // alias included
};

// The name an item binds: its alias, else its source text; but a bare variable passed on by
// WITH keeps its own name, so a backquoted one (`a b`) is still that variable afterwards.
inline const std::string& projected_name(const ProjItem& item, bool with) {
  if (item.alias) return item.alias->text;
  if (with)
    if (const auto* v = std::get_if<ExprKind::Variable>(&item.expression.kind)) return v->name;
  return item.text;
}

struct SortItem {
  Expr expression;
  bool descending = false;
};

struct Projection {
  std::vector<ProjItem> items;
  std::vector<SortItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  Span span;
  bool distinct = false;
  bool star = false;
};

namespace time_arg {
struct Integer { std::int64_t value = 0; };
// A parameter as written (`$p`), or read through `date($p)` or `datetime($p)`.
struct Parameter {
  enum class As { Written, Date, DateTime };
  std::string name;
  As as = As::Written;
};
struct DateTime { std::string text; };
struct Date { std::string text; };
}  // namespace time_arg

// The argument of `AS OF` or `VALID AT`, with the span of its written form.
struct TimeArg {
  using Integer = time_arg::Integer;
  using Parameter = time_arg::Parameter;
  using DateTime = time_arg::DateTime;
  using Date = time_arg::Date;
  std::variant<Integer, Parameter, DateTime, Date> kind;
  Span span;
};

namespace tx_sel {
struct AsOf { TimeArg arg; };
struct History {};
}  // namespace tx_sel

struct TxSel : std::variant<tx_sel::AsOf, tx_sel::History> {
  using variant::variant;
  using AsOf = tx_sel::AsOf;
  using History = tx_sel::History;
};

struct TimeSel {
  std::optional<TimeArg> valid;
  std::optional<TxSel> tx;
  Span span;
};

// The one message that refuses an argument of the selector "AS OF" or "VALID AT", wherever it
// is refused: what the selector takes, then `found`, what was written or what a parameter held.
std::string time_arg_refused(std::string_view selector, std::string_view found);

namespace clause {
struct Match {
  std::vector<PatternPart> parts;
  std::optional<Expr> where;
  Span span;
  bool optional = false;
  MatchMode mode = MatchMode::DifferentRelationships;
};
struct Unwind { Name variable; Expr list; };
struct Create { std::vector<PatternPart> parts; Span span; };
struct Merge {
  PatternPart pattern;
  std::vector<SetItem> on_create;
  std::vector<SetItem> on_match;
  Span span;
};
struct Set { std::vector<SetItem> items; };
struct Remove { std::vector<RemoveItem> items; };
struct Delete { std::vector<Expr> targets; Span span; bool detach = false; };
struct With { Projection projection; std::optional<Expr> where; };
struct Return { Projection projection; };
struct CallSubquery { std::vector<Name> imports; Box<Query> body; Span span; };
struct CallProcedure {
  std::string name;
  std::vector<Expr> arguments;
  std::vector<std::pair<Name, std::optional<Name>>> yields;
  Span span;
};
}  // namespace clause

struct Clause
    : std::variant<clause::Match, clause::Unwind, clause::Create, clause::Merge, clause::Set,
                   clause::Remove, clause::Delete, clause::With, clause::Return,
                   clause::CallSubquery, clause::CallProcedure> {
  using variant::variant;
  using Match = clause::Match;
  using Unwind = clause::Unwind;
  using Create = clause::Create;
  using Merge = clause::Merge;
  using Set = clause::Set;
  using Remove = clause::Remove;
  using Delete = clause::Delete;
  using With = clause::With;
  using Return = clause::Return;
  using CallSubquery = clause::CallSubquery;
  using CallProcedure = clause::CallProcedure;
};

struct SingleQuery {
  std::optional<TimeSel> time;
  std::vector<Clause> clauses;
  Span span;
};

// A statement, a `CALL { }` body or an `EXISTS { }` subquery: UNION branches in order;
// union_all[i] tells whether branch i and i + 1 are joined by `UNION ALL`.
struct Query {
  std::vector<SingleQuery> singles;
  std::vector<bool> union_all;
  Span span;
};

namespace exists_body {
struct Query { ast::Query query; };
struct Patterns { std::vector<PatternPart> parts; std::optional<Expr> where; };
}  // namespace exists_body

struct ExistsBody : std::variant<exists_body::Query, exists_body::Patterns> {
  using variant::variant;
  using Query = exists_body::Query;
  using Patterns = exists_body::Patterns;
};

}  // namespace qn_cypher::ast
