#pragma once

// The SQL generator: one plan tree becomes one SQLite SELECT with numbered parameters and a
// value domain per output column.
//
// The statement text is a contract with the prepared-statement cache and with the tests: it
// depends only on the shape of the plan, never on a constant, because every value travels as
// a numbered parameter. Parameters are numbered in the order they are pushed, which is not
// always the order in which their placeholders appear in the text. Aliases are a letter and
// that letter's counter: t (a triple row of a pattern), d (a row of the term source),
// p (a path call), q (a derived table), x (an inner triple row), and every other letter (v)
// shares a sixth counter. A derived table names its columns c0, c1, ... by position.
//
// A Gen lives for one statement on one thread; it is not reused.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qn-core/error.h"
#include "qn-core/exec.h"
#include "qn-core/id.h"
#include "qn-core/value.h"
#include "qn-exec/plan/analyze.h"
#include "qn-exec/plan/tree.h"
#include "qn-exec/sqlgen/rel.h"
#include "qn-exec/udf_fn.h"
#include "qn-ir/var.h"

namespace qn_exec::sqlgen {

using qn_core::Error;
using qn_core::ObjectId;
using qn_core::Result;
using qn_core::Value;
using qn_core::exec::SqlValue;
using qn_ir::Var;
using plan::Node;
using plan::PConst;
using plan::PExpr;
using plan::PKey;

// The clauses of one SELECT besides FROM and WHERE, which come from a Rel.
struct Select {
  std::vector<std::pair<std::string, std::string>> items;  // expression, alias
  std::vector<std::string> group_by;
  std::vector<std::string> having;
  std::vector<std::string> order_by;  // each with its direction
  std::optional<std::string> limit;   // a placeholder
  std::optional<std::string> offset;  // a placeholder
  bool distinct = false;
};

// A numbered parameter list for SQL written outside the generator (the path search's edge
// fetcher numbers its parameters the same way).
// The most arguments SQLite takes in one function call (SQLITE_MAX_FUNCTION_ARG of the library).
inline constexpr std::size_t kMaxSqlArgs = 1000;
// `parts` joined by the associative operator `sep` (" AND " or " OR "), grouped so that
// SQLite's expression tree stays shallow however many parts there are.
std::string logic_chain(const std::vector<std::string>& parts, std::string_view sep);
// `parts` joined by `sep`, as they are.
std::string join_text(const std::vector<std::string>& parts, std::string_view sep);
// Replaces every occurrence of `mark` in `text` by `by`.
void replace_all(std::string& text, std::string_view mark, std::string_view by);
// Whether SQL text is a literal or a placeholder.
bool is_constant_sql(std::string_view sql);
// Whether SQL text names one column of a FROM item ("t0.s", "q1.c2").
bool is_column_sql(std::string_view sql);

class ParamAlloc {
 public:
  // Appends and returns "?" followed by the new length.
  std::string push(SqlValue v);
  const std::vector<SqlValue>& values() const { return values_; }
  std::vector<SqlValue> take() { return std::move(values_); }

 private:
  std::vector<SqlValue> values_;
};

namespace expr {

// The compiled value of an expression: a planned constant not yet written, or SQL text.
// Exactly one of `constant` and `sql` is set.
struct Val {
  std::optional<PConst> constant;
  std::optional<std::string> sql;
  Dom dom;
  bool nullable = false;

  bool is_const() const { return constant.has_value(); }
  static Val of_sql(std::string text, Dom d, bool nullable) {
    return Val{std::nullopt, std::move(text), std::move(d), nullable};
  }
};

// The kind class of a value: the first byte of its comparison key (1 node or blank node,
// 2 IRI, ... 11 typed literal, 12 zoned date); none for an ill-typed literal, which compares
// with nothing.
std::optional<int> kind_class(const Value& v);
// The hint that goes with a native kind into qn_vkind and qn_vkey.
int kind_hint(NativeKind k);
// Whether SQL's = of two cells of a domain is term identity: not for computed numbers (Int,
// Double, Any), whose cells 2 and 2.0, or 0.0 and -0.0, are equal and yet two terms.
bool sql_eq_is_identity(const Dom& d);
// Whether a domain is NativeKind::Mixed, whose cells readers take apart per row (Gen::per_form).
bool is_mixed(const Dom& d);
// What tells the cells of a column apart exactly where their terms differ: the cell itself where
// SQL's = is term identity, else its qn_term_key (for DISTINCT, GROUP BY, COUNT(DISTINCT)).
std::string identity_key(const Dom& d, const std::string& x);

}  // namespace expr

// The option flags of a query that change the SQL.
struct GenFlags {
  bool distinct_rels = false;  // relationships of one pattern part bind different statements
  bool strict_joins = false;   // shared variables join by plain equality; NULL sorts last
  bool statement_rows = false;
  bool cypher_order = false;   // stored terms sort as Cypher orders values
};

// The statement of a plan root: its text and one domain per output variable.
struct Statement {
  std::string sql;
  std::vector<Dom> doms;
};

// Whether an error is the refusal of a path whose bound endpoint is unbound where it is
// compiled (which seeding may still mend).
bool is_unbound_start(const qn_core::Error& e);
// That refusal: Unsupported "a path whose bound endpoint is not bound by a pattern joined with it".
qn_core::Error unbound_start();

class Gen {
 public:
  using Val = expr::Val;
  using Cols = std::vector<std::pair<Var, Col>>;

  explicit Gen(GenFlags flags) : flags_(flags) {}
  Gen(const Gen&) = delete;
  Gen& operator=(const Gen&) = delete;

  // Takes the planner's synthetic terms; they are kept sorted by identifier.
  void set_synthetic(std::vector<std::pair<ObjectId, Value>> terms);

  // The whole statement for a plan root and the query's output variables. Parameters stay in
  // params().
  [[nodiscard]] Result<Statement> root(const Node& node, const std::vector<Var>& outputs);

  const qn_core::exec::Params& params() const { return params_; }
  qn_core::exec::Params take_params() { return std::move(params_); }
  const GenFlags& flags() const { return flags_; }

  // --- core ---
  [[nodiscard]] Result<Rel> compile(const Node& node);
  Rel unit();
  // Wraps the relation into a subquery selecting its columns (then the extra ones whose
  // variable is not taken yet) as c0, c1, ... under the clauses of `sel`.
  Rel derive(Rel rel, Select sel, const Cols& extra);
  std::string select(const Rel& rel, const Select& sel);
  std::string from_clause(const std::vector<Item>& items);
  std::string alias(char letter);
  // The source of term rows: "term", or the term table with the synthetic terms added. The
  // synthetic rows are written once per statement, by `root`, and only for the synthetic terms
  // a cell of the statement may hold: until then the text holds a mark for the source.
  std::string term_source();
  std::optional<ObjectId> synthetic_id(const Value& v) const;
  std::string push(SqlValue v) { return params_.push(std::move(v)); }
  // "(SELECT value FROM rarray(?n))": the rows of a list bound as one array parameter.
  std::string rarray_rows(SqlValue array) { return "(SELECT value FROM rarray(" + push(std::move(array)) + "))"; }

  // --- patterns ---
  Rel triple(const Node::Triple& n);
  Rel virtual_pattern(const Node::VirtualPattern& n, const std::string* stmt_alias);
  // `conjuncts`, when given, are those of a filter over the pattern: their numeric bounds on the
  // object reach both sides of the union, where indexes can answer them.
  Rel volatile_pattern(const Node::Volatile& n, const std::vector<const PExpr*>* conjuncts = nullptr);

  // --- path call and sort keys ---
  [[nodiscard]] Result<Rel> path(const Node::Path& n, const Rel& joined);
  // The start argument of a path call for the column of its start, and for a computed value
  // the code of its native kind (the call's last argument), from which the call finds its term.
  struct StartArg {
    std::string sql;
    std::optional<std::string> kind;
  };
  StartArg start_id(const Col& c);
  [[nodiscard]] Result<std::vector<std::pair<std::string, bool>>> sort_key_exprs(
      const std::vector<PKey>& keys, const Rel& scope);
  [[nodiscard]] Result<std::vector<std::string>> sort_keys(const std::vector<PKey>& keys,
                                                           const Rel& scope);
  std::string direction(bool desc) const;
  // The sort keys of a stored term `x` under `GenFlags::cypher_order`, appended to `out`.
  void cypher_keys(const std::string& x, bool desc, std::vector<std::pair<std::string, bool>>& out);

  // --- joins, unions, values, unnest, filter, aggregate ---
  [[nodiscard]] Result<Rel> join(const std::vector<Node>& members, const std::vector<Var>& vars);
  [[nodiscard]] Result<void> merge(Rel& acc, Rel other, const std::vector<Var>& vars);
  // Member `m` of a join as a class test to write as an EXISTS probe on its subject, which
  // another member narrows (`conjuncts`: those of a filter right over the join); else null.
  const Node::Triple* class_probe(const Node& m, const std::vector<Node>& members,
                                  const std::vector<const PExpr*>& conjuncts) const;
  [[nodiscard]] Result<std::pair<std::string, Col>> join_eq(const Col& a, const Col& b,
                                                            bool null_safe);
  // Beside the join of a triple pattern's column with a made term's column (a computed IRI or
  // Mixed value), either side, a condition SQLite answers from the indexes: the column is the
  // identifier the made term has in the store. With `unbound_matches`, an unbound made term
  // keeps every row, as the join does. None for other columns.
  std::optional<std::string> term_probe(const Col& a, const Col& b, bool unbound_matches);
  // The identifier of the stored term that Mixed cell `cell` holds, found through the
  // dictionary's index; NULL where the store holds no such term, `if_null` where the cell is NULL.
  std::string term_id_of(const std::string& cell, const std::optional<std::string>& if_null);
  // The column of a variable that two columns of different domains bind, either possibly
  // unbound: the first where it is bound, else the second, in the Mixed domain, which holds the
  // term of either exactly. None where a side is a list or a path.
  std::optional<Col> either(const Col& first, const Col& second);
  // A column's cells as the Mixed domain holds them; none for the domains it cannot hold.
  std::optional<std::string> to_mixed(const Col& c);
  // What `read` makes of a value of the Mixed domain (cell `x`), chosen per row by the form of
  // the cell: `read` of the stored term, of the IRI, of the literal or of the value of any kind it
  // holds.
  std::string per_form(const std::string& x, const std::function<std::string(const Val&)>& read);
  // The values a Mixed cell `x` holds in each form (stored term, IRI, literal, value of any kind), and the
  // choice among one text per form by the form of the cell.
  std::array<Val, udf_fn::kMixedForms> forms(const std::string& x);
  std::string form_case(const std::string& x, const std::array<std::string, udf_fn::kMixedForms>& per);
  // The one cell that stands for the term a Mixed cell `x` holds, stored or computed
  // (qn_mixed_canon, reading a stored term's dictionary row).
  std::string mixed_canon(const std::string& x);
  // expr::identity_key, over a Mixed column's canonical cells.
  std::string identity_key(const Dom& d, const std::string& x);
  // Makes `sel` keep one row per distinct tuple of the terms of `cols`. Where SQL's = is term
  // identity for every column, or some columns hold computed numbers (2 and 2.0E0, 0.0E0 and
  // -0.0E0 are equal to SQL, not as terms): DISTINCT over the columns and the identity keys of
  // the latter, returned as columns named "__t" and a position. Where a column is Mixed, whose
  // stored and computed cells of one term differ: GROUP BY the keys, each row keeping its own
  // cells for the readers after it; nothing is returned.
  Cols distinct_rows(const Cols& cols, Select& sel);
  // The condition under which two columns of one variable are compatible (an unbound value
  // is compatible with any value, unless joins are strict).
  std::string compatible(const Col& a, const Col& b);
  [[nodiscard]] Result<Rel> left_join(const Node& left, const Node& right,
                                      const std::optional<PExpr>& cond);
  [[nodiscard]] Result<Rel> union_(const std::vector<Node>& branches);
  Rel values(const plan::PValues& values);
  [[nodiscard]] Result<Rel> unnest(const Node& input, const PExpr& list, const Var& var);
  [[nodiscard]] Result<Rel> filter(const Node& input, const PExpr& cond);
  [[nodiscard]] Result<Rel> aggregate(const Node& input, const std::vector<Var>& group,
                                      const std::vector<plan::PAgg>& aggs,
                                      const PExpr* having);

  // The SELECT of a grouping over `in`: the output columns, the HAVING condition read over
  // them, wrapped as a derived table.
  [[nodiscard]] Result<Rel> grouped(const Rel& in, const Cols& outs, Select sel, const PExpr* having);
  // A count over a join of triple patterns, some of which bind only grouping keys: the other
  // patterns are counted first, grouped by the keys they bind, then joined with those and the
  // counts summed. None when the aggregate has another shape.
  std::optional<Result<Rel>> count_first(const Node& input, const std::vector<Var>& group,
                                         const std::vector<plan::PAgg>& aggs, const PExpr* having);

  // --- conditions ---
  [[nodiscard]] Result<std::string> cond(const PExpr& e, const Rel& scope, bool filter_pos);
  [[nodiscard]] Result<std::string> compare(qn_ir::expr::CmpOp op, const PExpr& l,
                                            const PExpr& r, const Rel& scope, bool filter_pos);
  // The comparison of two compiled operands.
  std::string compare_vals(qn_ir::expr::CmpOp op, Val l, Val r, bool filter_pos);
  std::string eq_const(const Val& v, const std::string& x, const PConst& c, bool filter_pos);
  // `needle IN list` (not by term identity): the OR of the equalities of the needle with the
  // items, each item's as `compare` writes it, except that the number constants among the items
  // are read together (`in_numbers`), and in a list longer than 64 items the stored terms
  // among the constants too, as one array parameter.
  [[nodiscard]] Result<std::string> in_list(const PExpr::In& in, const Rel& scope);
  // The OR of the equalities of `needle` with compiled items; items that the needle equals by
  // plain SQL equality become one SQL IN list.
  std::string in_items_of(Val needle, const std::vector<Val>& items);
  // `needle IN list` by term identity: the OR of `same_term` over the items, with the stored
  // terms among the constants as one set.
  [[nodiscard]] Result<std::string> in_same_term(const PExpr& needle, const std::vector<PExpr>& list,
                                                 const Rel& scope);
  // The ordering `op` of the number key y (a key of class 5) with the number constant c: "0"
  // for a NaN constant; a NaN key never compares.
  std::string num_key_cmp(const std::string& y, qn_ir::expr::CmpOp op, const Value& c);
  // `=` of two values known to be numbers: by value, a NaN equal to nothing, and exactly where
  // both are integers, which share a double only where one lies at or past an end of 64 bits.
  std::string num_eq(const Val& a, const std::string& a_sql, const Val& b, const std::string& b_sql);
  // The part `=` of an SQL value x with the number constant c adds to the equality of their
  // numbers: an integer at or past an end of 64 bits asks the exact integer. Empty where the
  // numbers decide alone.
  std::string exact_const(const Val& v, const std::string& x, const Value& c);
  // The equality of two SQL values, by value: numbers of every kind alike; NaN equals nothing.
  std::string value_eq(const Val& a, const std::string& a_sql, const Val& b, const std::string& b_sql);
  // `=` of two values by the classes they compare in: numbers by value (exactly where both are
  // integers; NaN equals nothing), other values of one class by their keys, values of no class
  // or of a datatype the system does not read by term identity (`term_eq`), and values of two
  // classes never.
  std::string class_eq(const Val& a, const std::string& a_sql, const Val& b, const std::string& b_sql);
  // Whether a boxed literal `x` is the term `c`, by their canonical cells.
  std::string lit_is(const std::string& x, const Value& c);
  // Whether two bound columns hold the same RDF term: the compatibility of a join.
  [[nodiscard]] Result<std::string> value_eq_cols(const Col& a, const Col& b);
  // Whether two SQL values are the same RDF term, as joins and sameTerm match them: a stored
  // term and a computed value are the same only when the computed value, read as the result
  // decoder reads it, is that term (the integer 2 is not the decimal 2.0 nor the double 2.0E0).
  std::string term_eq(const Val& a, const std::string& a_sql, const Val& b, const std::string& b_sql);
  [[nodiscard]] Result<Dom> common_dom(const std::vector<Val>& values);
  // As `common_dom`, but plain constants beside computed values take their native form,
  // numbers, strings and booleans together give a column of any of them, and computed booleans
  // beside stored terms take their terms. The values are rewritten to the domain returned.
  [[nodiscard]] Result<Dom> unify_dom(std::vector<Val>& values);

  // --- index ranges for numeric filters ---
  // A bound a filter conjunct puts on a triple row's object column through a comparison with
  // a number: the constant's double, below (lo) or above (hi), for the stored numbers, and the
  // identifiers that hold the inline integers in range (lo_id, hi_id; set with lo and hi).
  struct NumBound {
    std::string col;
    std::optional<double> lo, hi;
    std::optional<std::int64_t> lo_id, hi_id;
    bool stored_only = false;  // another conjunct keeps the column from inline integers
  };
  std::optional<NumBound> num_bound(const PExpr& e, const Rel& scope);
  // The bounds of `conjuncts` on columns of `scope`, each marked stored-only when a conjunct
  // fixes the column's datatype to xsd:decimal or xsd:double, which no inline value has.
  std::vector<NumBound> num_bounds(const std::vector<const PExpr*>& conjuncts, const Rel& scope);
  // One condition per bounded column that SQLite can answer from indexes; each keeps every row
  // the exact comparisons keep.
  std::vector<std::string> range_conds(const std::vector<NumBound>& bounds);
  // For a conjunct STR(?o) = "text" on a triple row's object column, a condition SQLite can
  // answer from indexes that keeps every term whose text that is: the term rows of that
  // lexical form, and the inline values that have it.
  std::optional<std::string> text_bound(const PExpr& e, const Rel& scope);
  // A condition of range_conds in its two parts: `ints` bounds the identifiers of inline
  // integers (in the order of their numbers), `stored` picks the stored numbers in range.
  struct NumRange {
    std::string col, ints, stored, text;
  };
  // The root's sorted and limited rows read as a merge of the inline integers in index order
  // with the stored numbers, when the first key is a column that a numeric range keeps to
  // numbers: the statement text, or none when the shape does not fit. `key_exprs` are the
  // sort key expressions of `keys`; `outer` holds the output columns, order and limit.
  std::optional<std::string> ordered_merge(const Rel& rel, const Select& outer, const std::vector<PKey>& keys,
                                           const std::vector<std::pair<std::string, bool>>& key_exprs);

  // --- function calls ---
  [[nodiscard]] Result<Val> func(qn_ir::expr::Func f, const std::vector<PExpr>& args,
                                 const Rel& scope);
  // The call of `f` with compiled arguments.
  [[nodiscard]] Result<Val> call(qn_ir::expr::Func f, std::vector<Val> args);

  // The IRI that an IRI function's argument names: an IRI (a node, a statement, a
  // transaction) is itself, unchanged; a simple literal or an xsd:string is read as a
  // reference against `base` (none: no base) by qn_iri; any other argument is an error, NULL.
  // "NULL" when no row's value can name one.
  std::string iri_of(const Val& val, const Val* base);

  // --- values ---
  [[nodiscard]] Result<Val> value(const PExpr& e, const Rel& scope);
  [[nodiscard]] Result<Val> value_text(const PExpr& e, const Rel& scope);
  std::string val_sql(const Val& v);
  Col val_col(const Val& v);
  std::string num_val(const Val& v);
  std::string str_val(const Val& v);
  std::string num_of(const Val& v, const std::string& x);
  // The exact integer of v (udf_fn::exact_integer): its 64-bit integer, the canonical text of an
  // integer past 64 bits, NULL for every other value.
  std::string int_of(const Val& v, const std::string& x);
  std::string str_of(const Val& v, const std::string& x);
  // The lexical form of term `x`, or with `bytes` its length in bytes.
  std::string term_str(const std::string& x, bool bytes);
  // For a value that is a term, the length in bytes of `str_val(v)`, NULL exactly when it is
  // NULL, read without the text; nullopt for any other value.
  std::optional<std::string> term_bytes(const Val& v);
  std::string kind_of(const Val& v, const std::string& x);
  // The value class of a term identifier, reading the term row of a typed literal, which is a
  // number (5) when it denotes one.
  std::string term_class(const std::string& x);
  // The datatype IRI of a typed literal whose row of the term source has the datatype column
  // `dt`: the dictionary's, or that of one of the query's own typed literals it does not hold.
  std::string typed_datatype(const std::string& dt);
  std::string key_of(const Val& v, const std::string& x);
  // `column` of term `x`'s dictionary row, or `wrap(column)` where `wrap` is given.
  std::string dict(const std::string& x, std::string_view column, std::string_view wrap = {});
  [[nodiscard]] Result<Val> lookup(const PExpr::Lookup& l, const Rel& scope);
  [[nodiscard]] Result<std::string> exists(const Node& node, bool negated, const Rel& scope,
                                          bool substitute = false);
  // The column of an enclosing row whose value stands for `var` in the sub-select of a
  // substituting EXISTS being compiled, or null.
  const Col* substituted(const Var& var) const;
  // Binds a variable a pattern reads from its own row; a substituted variable must also
  // match the enclosing row's value.
  void bind_read(Rel& rel, const Var& var, Col col);

 private:
  // Columns of enclosing relations that a path may start from while a part is compiled on
  // its own: SQLite lets the arguments of a table-valued function name columns of the tables
  // to its left and of an enclosing query. Pushed for the optional side of a left join and
  // for the sub-select of EXISTS; popped when that part is compiled.
  // A scope `beside` the part (the required side of a left join) serves only a part that
  // stays one FROM item; an enclosing query's scope serves any part, derived tables included.
  class OuterScope {
   public:
    OuterScope(Gen& gen, const Cols& cols, bool beside) : gen_(gen) { gen_.outer_.emplace_back(&cols, beside); }
    OuterScope(const OuterScope&) = delete;
    ~OuterScope() { gen_.outer_.pop_back(); }

   private:
    Gen& gen_;
  };
  // The column of `var` in `joined`, else in the innermost enclosing scope that binds it;
  // `beside` tells whether that scope was one beside the part.
  const Col* visible(const Var& var, const Rel& joined, bool* beside) const;
  // The optional side of a left join over `left` (compiled as `left_rel`); see native.cpp.
  [[nodiscard]] Result<Rel> compile_optional(const Node& part, const Node& left, const Rel& left_rel);
  // Compiles a part whose paths start from variables that only `source` binds: the part
  // joined with the distinct values of those variables in `source` (their seed). Fails
  // with `err` when `source` does not bind any of them in every row.
  [[nodiscard]] Result<Rel> compile_seeded(const Node& part, const Node& source, const Rel& source_rel,
                                           qn_core::Error err);

  [[nodiscard]] Result<std::string> cond_text(const PExpr& e, const Rel& scope, bool filter_pos);
  // An operand whose text its expression repeats: its text stands once in the statement, in a
  // one-row subquery around that expression (see `close_operands`).
  Val shared(Val v);
  // The text of an expression with its shared operands put in: one used once stands in place,
  // the others are read from a one-row subquery around the expression.
  std::string close_operands(std::string text, std::vector<std::pair<std::string, std::string>> operands);

  // The number constants of an IN list as `=` reads them: by their numbers, and those at or past
  // an end of 64 bits (`expr::int_edge`) also by their exact integers. Each set travels as one
  // array parameter, pushed on first use and then named wherever it is read.
  struct InNumbers {
    std::vector<SqlValue> plain;      // the numbers of the items their numbers decide
    std::vector<SqlValue> edge;       // the numbers of the others
    std::vector<SqlValue> edge_ints;  // and their exact integers, in the same order
    std::vector<std::pair<unsigned, std::string>> pushed;  // the sets pushed so far, by mask
  };
  // "(SELECT value FROM rarray(?n))" over the union of the sets `mask` names (1 plain, 2 edge,
  // 4 edge_ints); empty where they hold nothing.
  std::string in_set(InNumbers& nums, unsigned mask);
  // Whether SQL value v (text x) equals one of `nums`, as the OR of `eq_const` with each would
  // say: NULL where every one of those is NULL.
  std::string in_numbers(const Val& v, const std::string& x, InNumbers& nums);
  std::string effective_bool(const Val& v);
  // Whether a cell of an Any column holds true (a boolean there is its comparison key).
  std::string any_true(const std::string& x);
  std::string same_term(const Val& l, const Val& r);
  std::string datatype_of_term(const std::string& x);
  // Puts the term source into a statement's text in place of its marks: "term", or the term
  // table and the rows of the synthetic terms whose identifiers the statement's parameters
  // (or its tables of constants) hold, bound as one list parameter for `qn_term_rows`.
  void attach_terms(std::string& sql);

  GenFlags flags_;
  qn_core::exec::Params params_;
  std::vector<std::pair<ObjectId, Value>> synthetic_;
  bool synthetic_rows_ = false;   // some synthetic term needs a term row
  bool synthetic_typed_ = false;  // some synthetic term is a typed literal
  std::vector<std::uint64_t> json_ids_;  // identifiers written into JSON parameters
  // t, d, p, q, x, and one shared by every other letter.
  std::array<std::uint64_t, 6> counters_{};
  std::vector<std::pair<const Cols*, bool>> outer_;  // scope, beside
  std::vector<const Cols*> substituted_;  // rows of the substituting EXISTS around, innermost last
  // Per expression being compiled, innermost last: the marks of its shared operands and their
  // texts.
  std::vector<std::vector<std::pair<std::string, std::string>>> operands_;
  std::size_t marks_ = 0;
  bool share_off_ = false;  // while a HAVING condition is compiled: its columns are aggregates
  // What reads the columns of the node being compiled, when it is known (at the root and down a
  // chain of binds below it): the statement's outputs and the expressions above.
  struct Readers {
    const std::vector<Var>* outputs = nullptr;
    std::vector<const PExpr*> exprs;
  };
  std::optional<Readers> readers_;
  std::vector<NumRange> num_ranges_;  // every range condition written so far
  std::vector<const PExpr*> join_conjuncts_;  // those of a filter, while its join is compiled
  std::size_t beside_uses_ = 0;  // paths started from a column of a scope beside them so far
};

}  // namespace qn_exec::sqlgen
