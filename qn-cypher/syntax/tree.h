#pragma once

// The parser's own syntax tree: openCypher as written, with byte spans, before the dialect is
// narrowed. Nodes own their children through unique_ptr and vectors; the tree is move-only and
// lives only until the conversion into `qn_cypher::ast` has read it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qn-cypher/span.h"
#include "qn-cypher/syntax/token.h"

namespace qn_cypher::syntax {

using span::Span;

// An identifier as written: decoded text (backquotes removed, a doubled backquote undone),
// span of the token, and whether it was backquoted. Keywords in name positions keep their case.
struct Ident {
  std::string text;
  Span span;
  bool quoted = false;
};

// Label expression, as in `:A:B`, `:A|B`, `:(A|B)&!C`, `:%`.
struct LabelExpr {
  enum class Kind : std::uint8_t {
    Name,      // `name`
    Colon,     // `:A:B` chain; items are the elements
    Or,        // `A|B` (also `A|:B`); items are the alternatives
    And,       // `A&B`
    Not,       // `!A`; items[0]
    Wildcard,  // `%`
    Paren,     // `( ... )`; items[0]
  };
  Kind kind = Kind::Name;
  Ident name;
  std::vector<LabelExpr> items;
  Span span;
};

struct Expr;
struct Query;
struct PatternPart;
using ExprPtr = std::unique_ptr<Expr>;

enum class ExprTag : std::uint8_t {
  Null, Bool, Integer, Float, String, Variable, Parameter,
  Star,                   // `*` as the argument of count()
  List,                   // args
  Map,                    // entries
  MapProjection,          // a = base, map_items
  Unary,                  // unop, a
  Binary,                 // binop, a, b, op_span
  IsNull,                 // a, negated
  LabelTest,              // a, label, negated, is_form
  TypeTest,               // a, negated (IS [NOT] :: T, IS [NOT] TYPED T, :: T, IS NORMALIZED)
  Property,               // a, ident = key
  Index,                  // a, b
  Slice,                  // a, b = from (may be null), c = to (may be null)
  FunctionCall,           // name_parts, distinct, args
  Case,                   // a = subject (may be null), alternatives, b = else (may be null)
  ListComprehension,      // ident = variable, a = list, b = where, c = mapping (b, c may be null)
  PatternComprehension,   // parts (one), b = where, c = projection
  Quantifier,             // text = "all" | "any" | "none" | "single", ident, a = list, b = where
  Reduce,                 // ident = accumulator, a = init, ident2 = variable, b = list, c = expression
  ExistsSubquery,         // query
  CountSubquery,          // query (may be null: the braces were skipped)
  CollectSubquery,        // query (may be null)
  PatternPredicate,       // parts
  Paren,                  // a
};

enum class UnaryOp : std::uint8_t { Plus, Minus, Not };

enum class BinaryOp : std::uint8_t {
  Or, Xor, And, Eq, Ne, Lt, Le, Gt, Ge, Regex, In, StartsWith, EndsWith, Contains,
  Add, Sub, Mul, Div, Mod, Pow, Concat,
};

struct MapEntry {
  Ident key;
  ExprPtr value;
};

struct MapProjItem {
  enum class Kind : std::uint8_t { Property, AllProperties, Variable, Literal };
  Kind kind = Kind::Property;
  Ident name;     // the key or the variable
  ExprPtr value;  // Literal only
  Span span;
};

struct CaseAlt {
  std::vector<ExprPtr> whens;
  ExprPtr then;
  Span span;
};

// One expression node. Which fields are used depends on the tag (see ExprTag).
struct Expr {
  ExprTag tag = ExprTag::Null;
  Span span;
  std::string text;  // Integer, Float: as written; String: decoded; Parameter: without `$`
  IntRadix radix = IntRadix::Decimal;
  bool flag = false;  // Bool: its value; IsNull, LabelTest, TypeTest: negated; FunctionCall: distinct
  bool is_form = false;  // LabelTest written as `x IS [NOT] label`
  UnaryOp unop = UnaryOp::Plus;
  BinaryOp binop = BinaryOp::Or;
  Span op_span;  // Binary: the operator token(s)
  Ident ident;
  Ident ident2;
  ExprPtr a, b, c;
  std::vector<ExprPtr> args;
  std::vector<Ident> name_parts;
  std::vector<MapEntry> entries;
  std::vector<MapProjItem> map_items;
  std::vector<CaseAlt> alternatives;
  std::unique_ptr<LabelExpr> label;
  std::vector<PatternPart> parts;
  std::unique_ptr<Query> query;
  // Height of the subtree (a leaf is 1), kept so that chains cannot build trees deeper than
  // the later recursive passes can walk.
  std::uint32_t height = 1;
};

// The `*` range of a relationship: bound texts as written.
struct RangeSpec {
  std::optional<std::string> lower;
  std::optional<std::string> upper;
  bool has_dots = false;
  Span span;
};

struct NodePattern {
  std::optional<Ident> variable;
  std::unique_ptr<LabelExpr> labels;
  ExprPtr properties;  // map literal or parameter
  ExprPtr where;
  Span span;
};

struct RelPattern {
  bool left_arrow = false;
  bool right_arrow = false;
  std::optional<Ident> variable;
  std::unique_ptr<LabelExpr> labels;
  std::optional<RangeSpec> range;
  ExprPtr properties;
  ExprPtr where;
  std::optional<Span> quantifier;  // a GQL quantifier written after the pattern
  Span span;
};

struct PatternElement {
  enum class Kind : std::uint8_t { Node, Rel, Shortest, AllShortest, Parenthesized };
  Kind kind = Kind::Node;
  NodePattern node;
  RelPattern rel;
  std::vector<PatternElement> inner;          // Shortest, AllShortest
  std::unique_ptr<PatternPart> part;          // Parenthesized
  ExprPtr where;                              // Parenthesized
  std::optional<Span> quantifier;             // Parenthesized
  Span span;
};

struct PatternPart {
  std::optional<Ident> variable;
  std::optional<Span> selector;
  std::optional<Ident> path_mode;  // WALK, TRAIL, SIMPLE, ACYCLIC
  std::vector<PatternElement> elements;
  Span span;
};

struct SetItem {
  enum class Kind : std::uint8_t { Property, Replace, Merge, Labels };
  Kind kind = Kind::Property;
  ExprPtr target;  // Property
  Ident variable;  // Replace, Merge, Labels
  ExprPtr value;
  std::unique_ptr<LabelExpr> labels;
  Span span;
};

struct RemoveItem {
  bool is_labels = false;
  Ident variable;
  std::unique_ptr<LabelExpr> labels;
  ExprPtr expr;
  Span span;
};

struct ProjItem {
  ExprPtr expr;
  std::optional<Ident> alias;
  Span span;
};

enum class SortDir : std::uint8_t { None, Asc, Ascending, Desc, Descending };

struct SortItem {
  ExprPtr expr;
  SortDir dir = SortDir::None;
};

struct Projection {
  bool distinct = false;
  bool star = false;
  std::vector<ProjItem> items;
  std::vector<SortItem> order_by;
  ExprPtr skip;
  ExprPtr limit;
  Span span;
};

struct YieldItem {
  ExprPtr expr;
  std::optional<Ident> alias;
  Span span;
};

struct Clause {
  enum class Kind : std::uint8_t {
    Match, Unwind, Create, Merge, Set, Remove, Delete, With, Return,
    CallProcedure, CallSubquery, Use,
  };
  Kind kind = Kind::Match;
  Span span;
  bool flag = false;                       // Match: OPTIONAL; Delete: DETACH; Call: YIELD *
  std::vector<PatternPart> parts;          // Match, Create, Merge (one)
  ExprPtr where;                           // Match, With, CallProcedure (YIELD ... WHERE)
  ExprPtr expr;                            // Unwind
  Ident variable;                          // Unwind
  std::vector<std::pair<bool, std::vector<SetItem>>> actions;  // Merge: (on create?, items)
  std::vector<SetItem> set_items;
  std::vector<RemoveItem> remove_items;
  std::vector<ExprPtr> exprs;              // Delete targets; CallProcedure arguments
  Projection projection;                   // With, Return
  std::vector<Ident> name_parts;           // CallProcedure, Use
  bool has_args = false;                   // CallProcedure: parentheses written
  std::vector<YieldItem> yields;           // CallProcedure
  std::unique_ptr<Query> body;             // CallSubquery
};

struct SingleQuery {
  std::vector<Clause> clauses;
  Span span;
};

struct Query {
  SingleQuery first;
  std::vector<std::pair<bool, SingleQuery>> unions;  // (ALL written, branch)
  Span span;
};

struct Statement {
  Query query;
  Span span;
};

struct Program {
  std::vector<Statement> statements;
};

struct Diagnostic {
  std::string message;
  Span span;
};

}  // namespace qn_cypher::syntax
