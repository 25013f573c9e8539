#pragma once

// The SPARQL algebra produced by the parser: graph patterns with the solution modifiers nested
// inside them, expressions, property paths, aggregates, queries and update requests.
//
// Solution modifiers are nested as the standard translation nests them, from the top:
// Slice > Distinct | Reduced > Project > OrderBy > Extend (one per SELECT expression) >
// Join(..., Values) for a trailing VALUES > Filter (HAVING) > Group > the WHERE pattern.
// Every value here is a plain copyable tree; nothing refers back into the query text.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qn-sparql/syntax/box.h"
#include "qn-sparql/syntax/term.h"

namespace qn_sparql::syntax {

struct GraphPattern;

// A triple pattern (also a CONSTRUCT template triple).
struct TriplePattern {
  TermPattern subject;
  NamedNodePattern predicate;
  TermPattern object;
  friend bool operator==(const TriplePattern&, const TriplePattern&) = default;
};

// Built-in functions, by their SPARQL keyword (see builtin_name).
enum class BuiltIn {
  Str, Lang, LangMatches, Datatype, Iri, Uri, BNode, Rand, Abs, Ceil, Floor, Round, Concat,
  StrLen, UCase, LCase, EncodeForUri, Contains, StrStarts, StrEnds, StrBefore, StrAfter, Year,
  Month, Day, Hours, Minutes, Seconds, Timezone, Tz, Now, Uuid, StrUuid, Md5, Sha1, Sha256,
  Sha384, Sha512, StrLang, StrDt, IsIri, IsUri, IsBlank, IsLiteral, IsNumeric, Regex, Substr,
  Replace, Triple, Subject, Predicate, Object, IsTriple, LangDir, HasLang, HasLangDir, StrLangDir,
};

// The keyword of a built-in as the grammar writes it ("STRLEN", "isIRI", "hasLANGDIR", ...).
const char* builtin_name(BuiltIn b);

struct Expression {
  enum class Kind {
    NamedNode,  // iri
    Literal,    // literal
    Variable,   // variable
    Or,         // args[0] || args[1]
    And,        // args[0] && args[1]
    Equal,      // args[0] = args[1]; `!=` is Not(Equal)
    SameTerm,
    Greater,
    GreaterOrEqual,
    Less,
    LessOrEqual,
    In,          // args[0] IN (args[1..]); NOT IN is Not(In)
    Add,         // binary arithmetic, left-nested chains
    Subtract,
    Multiply,
    Divide,
    UnaryPlus,   // args[0]
    UnaryMinus,  // args[0]
    Not,         // args[0]; also `!=`, NOT IN, NOT EXISTS
    Exists,      // pattern
    Bound,       // variable
    If,          // args[0..2]
    Coalesce,    // args (possibly none)
    FunctionCall,  // builtin, or iri when `builtin` is empty; args. <<( s p o )>> is TRIPLE(s, p, o)
  };

  Kind kind = Kind::Literal;
  NamedNode iri;     // NamedNode; FunctionCall by IRI; IRI and URI: the query's base, if any
  Literal literal;   // Literal
  Variable variable;  // Variable, Bound
  std::optional<BuiltIn> builtin;  // FunctionCall of a built-in
  std::vector<Expression> args;
  std::optional<Box<GraphPattern>> pattern;  // Exists

  friend bool operator==(const Expression&, const Expression&) = default;
};

struct Aggregate {
  enum class Kind { Count, Sum, Avg, Min, Max, Sample, GroupConcat, Custom };
  Kind kind = Kind::Count;
  bool distinct = false;
  std::optional<Expression> expr;        // absent only for COUNT(*)
  std::optional<std::string> separator;  // GROUP_CONCAT; absent when not written
  NamedNode iri;                         // Custom: the aggregate's IRI
  friend bool operator==(const Aggregate&, const Aggregate&) = default;
};

struct PropertyPath {
  enum class Kind {
    Link,         // iri
    Inverse,      // ^args[0]
    Sequence,     // args[0] / args[1]
    Alternative,  // args[0] | args[1]
    ZeroOrMore,   // args[0]*
    OneOrMore,    // args[0]+
    ZeroOrOne,    // args[0]?
    NegatedSet,   // !(negated...)
  };
  struct NegatedItem {
    NamedNode iri;
    bool inverse = false;
    friend bool operator==(const NegatedItem&, const NegatedItem&) = default;
  };
  Kind kind = Kind::Link;
  NamedNode iri;
  std::vector<PropertyPath> args;
  std::vector<NegatedItem> negated;
  friend bool operator==(const PropertyPath&, const PropertyPath&) = default;
};

struct OrderCondition {
  Expression expr;
  bool descending = false;
  friend bool operator==(const OrderCondition&, const OrderCondition&) = default;
};

// Graph pattern nodes; see GraphPattern below.
struct Bgp {
  std::vector<TriplePattern> triples;
  friend bool operator==(const Bgp&, const Bgp&) = default;
};
struct PathPattern {
  TermPattern subject;
  PropertyPath path;
  TermPattern object;
  friend bool operator==(const PathPattern&, const PathPattern&) = default;
};
struct Join {
  Box<GraphPattern> left, right;
  friend bool operator==(const Join&, const Join&) = default;
};
struct LeftJoin {
  Box<GraphPattern> left, right;
  std::optional<Expression> condition;
  friend bool operator==(const LeftJoin&, const LeftJoin&) = default;
};
struct Filter {
  Expression condition;
  Box<GraphPattern> inner;
  friend bool operator==(const Filter&, const Filter&) = default;
};
struct Union {
  Box<GraphPattern> left, right;
  friend bool operator==(const Union&, const Union&) = default;
};
struct Graph {
  NamedNodePattern name;
  Box<GraphPattern> inner;
  friend bool operator==(const Graph&, const Graph&) = default;
};
struct Extend {
  Box<GraphPattern> inner;
  Variable variable;
  Expression expr;
  friend bool operator==(const Extend&, const Extend&) = default;
};
struct Minus {
  Box<GraphPattern> left, right;
  friend bool operator==(const Minus&, const Minus&) = default;
};
// Rows hold IRIs, literals or triple terms; an absent cell is UNDEF.
struct Values {
  std::vector<Variable> variables;
  std::vector<std::vector<std::optional<TermPattern>>> rows;
  friend bool operator==(const Values&, const Values&) = default;
};
struct OrderBy {
  Box<GraphPattern> inner;
  std::vector<OrderCondition> conditions;
  friend bool operator==(const OrderBy&, const OrderBy&) = default;
};
struct Project {
  Box<GraphPattern> inner;
  std::vector<Variable> variables;
  friend bool operator==(const Project&, const Project&) = default;
};
struct Distinct {
  Box<GraphPattern> inner;
  friend bool operator==(const Distinct&, const Distinct&) = default;
};
struct Reduced {
  Box<GraphPattern> inner;
  friend bool operator==(const Reduced&, const Reduced&) = default;
};
struct Slice {
  Box<GraphPattern> inner;
  std::uint64_t start = 0;
  std::optional<std::uint64_t> length;
  friend bool operator==(const Slice&, const Slice&) = default;
};
// Aggregate variables are named by the parser with a leading "~" (never a user variable);
// every aggregate of SELECT, HAVING and ORDER BY is replaced by such a variable.
struct Group {
  Box<GraphPattern> inner;
  std::vector<Variable> variables;
  std::vector<std::pair<Variable, Aggregate>> aggregates;
  friend bool operator==(const Group&, const Group&) = default;
};
struct Service {
  NamedNodePattern name;
  Box<GraphPattern> inner;
  bool silent = false;
  friend bool operator==(const Service&, const Service&) = default;
};

struct GraphPattern {
  using Node = std::variant<Bgp, PathPattern, Join, LeftJoin, Filter, Union, Graph, Extend, Minus, Values,
                            OrderBy, Project, Distinct, Reduced, Slice, Group, Service>;
  Node node;
  friend bool operator==(const GraphPattern&, const GraphPattern&) = default;
};

// FROM / FROM NAMED (and USING / USING NAMED). `named` is absent without any FROM NAMED.
struct QueryDataset {
  std::vector<NamedNode> default_graphs;
  std::optional<std::vector<NamedNode>> named;
  friend bool operator==(const QueryDataset&, const QueryDataset&) = default;
};

struct Query {
  enum class Form { Select, Construct, Ask, Describe };
  Form form = Form::Select;
  std::optional<QueryDataset> dataset;  // absent: no FROM / FROM NAMED clause at all
  GraphPattern pattern;
  std::vector<TriplePattern> construct_template;  // Construct
  std::vector<NamedNodePattern> describe;         // Describe; empty for DESCRIBE *
  friend bool operator==(const Query&, const Query&) = default;
};

struct DefaultGraph {
  friend bool operator==(const DefaultGraph&, const DefaultGraph&) = default;
};
using GraphName = std::variant<DefaultGraph, NamedNode, Variable>;

// One triple with its graph, of update data or of a DELETE / INSERT template.
struct Quad {
  TermPattern subject;
  NamedNodePattern predicate;
  TermPattern object;
  GraphName graph;
  friend bool operator==(const Quad&, const Quad&) = default;
};

// The graph operand of CLEAR / DROP (`Graph` uses `iri`) and of ADD / MOVE / COPY.
struct GraphTarget {
  enum class Kind { Graph, Default, Named, All };
  Kind kind = Kind::Default;
  NamedNode iri;
  friend bool operator==(const GraphTarget&, const GraphTarget&) = default;
};

struct InsertData {
  std::vector<Quad> data;
  friend bool operator==(const InsertData&, const InsertData&) = default;
};
struct DeleteData {
  std::vector<Quad> data;
  friend bool operator==(const DeleteData&, const DeleteData&) = default;
};
// DELETE/INSERT ... WHERE, and DELETE WHERE. WITH is already folded in: template quads
// outside GRAPH carry its IRI, and without USING the dataset is default = [WITH IRI].
struct DeleteInsert {
  std::vector<Quad> delete_quads;
  std::vector<Quad> insert_quads;
  std::optional<QueryDataset> using_dataset;
  GraphPattern pattern;
  friend bool operator==(const DeleteInsert&, const DeleteInsert&) = default;
};
struct Load {
  bool silent = false;
  NamedNode source;
  std::optional<NamedNode> destination;
  friend bool operator==(const Load&, const Load&) = default;
};
struct Clear {
  bool silent = false;
  GraphTarget target;
  friend bool operator==(const Clear&, const Clear&) = default;
};
struct Drop {
  bool silent = false;
  GraphTarget target;
  friend bool operator==(const Drop&, const Drop&) = default;
};
struct Create {
  bool silent = false;
  NamedNode graph;
  friend bool operator==(const Create&, const Create&) = default;
};
// ADD, MOVE and COPY; `from` / `to` are Graph or Default targets.
struct Transfer {
  enum class Kind { Add, Move, Copy };
  Kind kind = Kind::Add;
  bool silent = false;
  GraphTarget from, to;
  friend bool operator==(const Transfer&, const Transfer&) = default;
};

using UpdateOperation = std::variant<InsertData, DeleteData, DeleteInsert, Load, Clear, Drop, Create, Transfer>;

struct Update {
  std::vector<UpdateOperation> operations;
  friend bool operator==(const Update&, const Update&) = default;
};

// Builders.
GraphPattern empty_bgp();
bool is_empty_bgp(const GraphPattern& p);

// The variables a pattern binds in scope (SPARQL 1.1 section 18.2.1), each once, in the order of
// first appearance in the algebra. Blank nodes never count.
std::vector<std::string> in_scope_variables(const GraphPattern& p);

// Compact S-expression texts, for tests and debugging.
std::string to_string(const Expression& e);
std::string to_string(const PropertyPath& p);
std::string to_string(const GraphPattern& p);
std::string to_string(const TriplePattern& t);
std::string to_string(const Query& q);
std::string to_string(const Update& u);

}  // namespace qn_sparql::syntax
