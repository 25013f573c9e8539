#pragma once

// The property graph over statements, as pattern matching sees it: the classification of
// predicates into relationships and properties, the per-statement caches keyed on it, and the
// pure value rules of property constraints. The reads and lowerings themselves are methods of
// `Exec` (mod.h); this header holds only what `Exec` needs declared before it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "qn-core/value.h"
#include "qn-core/vocab.h"
#include "qn-cypher/ast.h"
#include "qn-cypher/value.h"
#include "qn-ir/expr.h"
#include "qn-ir/op.h"
#include "qn-ir/term.h"
#include "qn-ir/view.h"

namespace qn_cypher::exec {

// The predicates of one time view by their `urn:quarnel:sys:isEdge` flag: `rels` flagged true,
// `props` flagged false (full IRIs). A predicate lies in at most one set; one in neither is
// unflagged and classified by its object.
struct Flags {
  std::unordered_set<std::string> rels;
  std::unordered_set<std::string> props;
};

// The key of one cached property read: entity lexical form, property IRI, time view.
struct PropKey {
  std::string entity;
  std::string iri;
  qn_ir::view::View view;
  friend bool operator==(const PropKey&, const PropKey&) = default;
};

// A key looked up without copying its texts.
struct PropKeyRef {
  std::string_view entity;
  std::string_view iri;
  const qn_ir::view::View& view;
};

struct PropKeyHash {
  using is_transparent = void;
  std::size_t operator()(const PropKey& k) const noexcept { return (*this)(PropKeyRef{k.entity, k.iri, k.view}); }
  std::size_t operator()(const PropKeyRef& k) const noexcept;
};

struct PropKeyEq {
  using is_transparent = void;
  bool operator()(const PropKey& a, const PropKey& b) const { return a == b; }
  bool operator()(const PropKeyRef& a, const PropKey& b) const {
    return a.entity == b.entity && a.iri == b.iri && a.view == b.view;
  }
  bool operator()(const PropKey& a, const PropKeyRef& b) const { return (*this)(b, a); }
};

// A node among those one MATCH bound to the same variable: the list and the node's place in it.
struct PeerRef {
  std::shared_ptr<const std::vector<qn_core::Value>> nodes;
  std::size_t at = 0;
};

// A property read `name.key` that a later clause of a MATCH makes.
struct PropRead {
  std::string name;
  ast::Name key;
};

// A statement taken apart: the predicate IRI, the subject and the object.
struct StmtParts {
  std::string type;
  qn_core::Value start;
  qn_core::Value end;
};

// A relationship that steps from a statement to its subject (0), object (1) or predicate (2):
// bit 63 set, the part in bits 54-55, the statement payload in bits 4-53.
inline constexpr std::uint64_t kPartBit = std::uint64_t{1} << 63;
inline constexpr int kPartShift = 54;
inline constexpr std::uint64_t kPartPayloadMask = (std::uint64_t{1} << 50) - 1;
inline qn_core::ObjectId part_step(qn_core::ObjectId stmt, std::uint64_t part) {
  return qn_core::ObjectId((stmt.bits() & ~kPartBit) | kPartBit | (part << kPartShift));
}

// The per-statement time properties of a statement, as IRIs.
inline constexpr std::string_view kTxAdded = "urn:quarnel:qn:txAdded";
inline constexpr std::string_view kTxRetracted = "urn:quarnel:qn:txRetracted";
inline constexpr std::string_view kValidFrom = "urn:quarnel:qn:validFrom";
inline constexpr std::string_view kValidTo = "urn:quarnel:qn:validTo";
inline constexpr std::string_view kRetractKind = "urn:quarnel:qn:retractKind";

// The four schema-flag predicates, in the order a test for any flag reads them.
inline constexpr std::string_view kSchemaFlags[] = {qn_core::vocab::kCardinality, qn_core::vocab::kUnique,
                                                    qn_core::vocab::kValueType, qn_core::vocab::kIsEdge};

// True for the bare names of the per-statement time properties: "txAdded", "txRetracted",
// "validFrom" and "validTo".
bool is_temporal_name(std::string_view name);

namespace pattern {

// The value side of one property constraint: known when the pattern is lowered, or an IR
// variable supplied per incoming row.
struct PropVal {
  struct Value {
    value::Val val;
  };
  struct Var {
    std::string name;
  };
  std::variant<Value, Var> v;
};

// (predicate IRI, value) in the order the map gave them.
using PropList = std::vector<std::pair<std::string, PropVal>>;
// (IR variable, expression) of the row-dependent property values of one MATCH.
using Deferred = std::vector<std::pair<std::string, ast::Expr>>;

// One item of a named path: a node's IR variable, a fixed-length relationship's statement
// variable, or a variable-length relationship's path variable.
struct PItem {
  enum class Kind : std::uint8_t { Node, Rel, Seg };
  Kind kind;
  std::string var;
};

// An element whose value MATCH execution reads back from the query's rows.
struct Bind {
  std::string name;  // empty for an anonymous element
  std::string var;
  bool rel = false;     // a fixed-length relationship: the cell holds its statement
  bool entity = false;  // found by enumeration: the cell must hold an IRI, node or blank node
  bool is_new = true;   // the incoming rows do not bind the name
  bool seg = false;     // a variable-length relationship: `var` is its path variable
};

struct PathBind {
  std::string name;
  std::vector<PItem> items;  // node, relationship, node ... in written order
};

// The stored terms that a property holding one reads as a value equal to `v` (`=` of Cypher).
// `terms` lists them one by one: for a number the integer, the doubles and the transaction
// number of its value. Decimals cannot be listed, since any number of digits past a double's
// reads as the double: `decimals` holds the doubles whose decimals count (and, for a double
// beyond 64 bits, whose integers past 64 bits count). Nor can a text be
// listed, which language-tagged and typed literals of any tag or datatype read as: `texts`
// holds the texts whose literals count. Nor a date-time with a zone, which equals those of
// every other zone at its instant: `instants` holds the instants (milliseconds) whose zoned
// date-times count; a local date-time is one term, and never equals a zoned one.
struct EqTerms {
  std::vector<qn_core::Value> terms;
  std::vector<double> decimals;
  std::vector<std::string> texts;
  std::vector<std::int64_t> instants;

  bool empty() const { return terms.empty() && decimals.empty() && texts.empty() && instants.empty(); }
  std::size_t size() const { return terms.size() + decimals.size() + texts.size() + instants.size(); }
};

// Whether a double lies beyond every integer of 64 bits, where stored integers too large for
// 64 bits read as it (they count beside the decimals of `EqTerms::decimals`).
bool past_int64(double x);

// A list of stored terms without repeats, each kept once by its kind and lexical form: a
// double compares by number, which would make -0.0 one with 0.0.
class TermSet {
 public:
  void add(qn_core::Value t);
  void add_decimal(double x);
  void add_text(std::string text);
  void add_instant(std::int64_t ms);
  void add_all(EqTerms more);
  EqTerms take() { return std::move(out_); }
  const EqTerms& get() const { return out_; }

 private:
  EqTerms out_;
  std::unordered_set<std::string> seen_;
  std::set<double> seen_decimals_;
  std::unordered_set<std::string> seen_texts_;
  std::unordered_set<std::int64_t> seen_instants_;
};

// A WHERE conjunct `n.key = value` or `n.key IN list` on a node the MATCH binds, turned into
// the stored terms its value can equal, or the conjuncts `n.key < number` (<=, >, >=) on one
// key, turned into a range of numbers, so that the node's candidates come from the property's
// index. A superset only: the WHERE still decides every row. The terms are known when the
// pattern is lowered, or, for a value that reads the incoming row, listed per row and supplied
// under the IR variable `var` beside the deferred values.
struct Lookup {
  std::string name;                                 // the Cypher node variable
  std::string iri;                                  // the property key
  EqTerms terms;                                    // a known value
  std::optional<std::string> var;                   // a value of the row
  std::vector<EqTerms> by_row;  // with `var`: each incoming row's terms, stored decimals and texts listed
  std::vector<std::pair<qn_ir::expr::CmpOp, qn_core::Value>> range;  // the value compares so with each
  std::vector<const ast::Expr*> conjuncts;  // the conjuncts of the WHERE the lookup stands for
  bool with_volatile = false;  // the read falls back to the subject's volatile entry
  bool used = false;           // set by the lowering when the lookup generates its node
  // A range whose node comes once per value in range, that value bound to the IR variable
  // `object` (set by the lowering), so that a query sorted by the key can read the property's
  // index in order; a node with two values in range then comes twice.
  bool ordered = false;
  std::string object;
};

// Node variables matched on their own ahead of the path that ends at them, each with the
// relationship of that path that leads to it: the node admits what the path's end may be.
using PathEnds = std::map<std::string, const ast::RelPat*, std::less<>>;

// One MATCH lowered into one IR query and what is needed to join it to the incoming rows.
struct Plan {
  qn_ir::Op op = qn_ir::op::Values{};
  std::optional<qn_ir::Expr> filter;
  std::vector<std::pair<std::string, std::string>> correlated;  // (Cypher name, IR variable)
  Deferred deferred;
  std::vector<Bind> binds;
  std::vector<PathBind> paths;
  std::vector<std::string> stmt_vars;
  std::vector<std::string> seg_vars;
  bool never = false;
  bool check_distinct = false;

  // The element of the pattern named `name` (a pattern names each element once); none when
  // no element has that name.
  const Bind* bind_of(std::string_view name) const {
    for (const Bind& b : binds)
      if (b.name == name) return &b;
    return nullptr;
  }
};

// The triple pattern (s, p, o) under `view` in the default graph.
qn_ir::op::TriplePattern triple_at(const qn_ir::view::View& view, qn_ir::TermOrVar s, qn_ir::TermOrVar p,
                                   qn_ir::TermOrVar o);

// The stored values a runtime value of the row can equal, as a property of any predicate: the
// literals among its `eq_terms`, or its stored form where those cannot be listed; nothing for
// values without one (null, NaN, lists, maps, entities).
EqTerms candidates(const value::Val& v);

// The terms a value equal to `v` is stored as: empty for null and NaN, which equal nothing;
// none when they cannot be listed, as for a list or a text in the form of an identifier.
std::optional<EqTerms> eq_terms(const value::Val& v);

// The stored term `o` is one of `eq`'s terms (with `objects`, identifiers among them too).
qn_ir::Expr eq_test(const EqTerms& eq, const std::string& o, bool objects);

// A WHERE conjunct `n.key = number` or `n.key <> number` on a node the MATCH binds, which the
// match query decides exactly, so that the WHERE need not read the property in memory: `eq`
// holds the stored forms of a value equal to the number.
struct Decided {
  std::string name;  // the Cypher node variable
  std::string iri;   // the property key, whose values are its literal objects only
  bool equal = true;
  EqTerms eq;
};

// The statements (subject, key, o) whose object is one of `eq`'s terms, each found through the
// index of statements by predicate and object (a decimal through the index of numbers, a text
// through the terms' index of lexical forms), as one operator that binds the subject (and, for
// decimals and texts, `o`). `objects` also admits terms
// that are not literals (transaction numbers); `with_volatile` reads volatile entries too. A
// subject holding two of the terms is found twice.
qn_ir::Op eq_op(const qn_ir::view::View& view, const qn_ir::TermOrVar& subject, const qn_ir::TermOrVar& key,
                const EqTerms& eq, bool objects, bool with_volatile, const std::string& o);

// A test on the stored term `value` that holds whenever a property holding it reads as a value
// that compares with `number` by `op` (Eq, Lt, Le, Gt or Ge). `number` is an integer or a
// double of magnitude below 2^53, where the store and Cypher order integers and doubles alike
// (Cypher compares an integer with a double as a double); none for any other constant.
std::optional<qn_ir::Expr> num_test(qn_ir::expr::CmpOp op, const qn_ir::Expr& value, const qn_core::Value& number);

// Whether the expression may read the incoming row; conservative for the binding forms.
bool depends_on_row(const ast::Expr& e);

}  // namespace pattern
}  // namespace qn_cypher::exec
