// CALL subqueries and the catalogue procedures.
//
// A subquery body sees only its imported variables, so a body that does not write gives the
// same rows for the same imported values; its results are kept for the length of the clause.
// Their key text is the grouping key of the imports, which makes 1 and 1.0, datetimes of one
// instant at different offsets, and a statement node and its relationship one key; the body
// tells them apart (`toString(x)`, `labels(x)`), so an entry also holds the imported values and
// serves only values identical to them (`Val`'s `==`: kind and payload, floats bit for bit).

#include <algorithm>
#include <unordered_map>

#include "qn-core/shown.h"
#include "qn-core/vocab.h"
#include "qn-cypher/exec/mod.h"
#include "qn-cypher/exec/rows.h"
#include "qn-cypher/funcs.h"
#include "qn-cypher/sema/check.h"
#include "qn-ir/vocab.h"

namespace qn_cypher::exec {
namespace {

namespace cv = qn_core::value;
using qn_ir::Expr;
using qn_ir::Op;
using qn_ir::TermOrVar;
using qn_ir::view::View;

// One run of a body that does not write: the imported values it ran with and its result.
struct MemoEntry {
  std::vector<Val> imports;
  QueryOut out;
};
// Entries by the key text of their imports; a bucket holds values the key text equates.
using Memo = std::unordered_map<std::string, std::vector<MemoEntry>>;

const QueryOut* recall(const Memo& memo, const std::string& key, const std::vector<Val>& imports) {
  auto bucket = memo.find(key);
  if (bucket == memo.end()) return nullptr;
  for (const MemoEntry& e : bucket->second)
    if (e.imports == imports) return &e.out;
  return nullptr;
}

// The names a body adds to the scope: the written items of the last RETURN of its first branch.
void add_body_names(std::vector<std::string>& names, const ast::Query& body) {
  if (body.singles.empty()) return;
  const auto& clauses = body.singles.front().clauses;
  for (auto it = clauses.rbegin(); it != clauses.rend(); ++it) {
    const auto* ret = std::get_if<ast::Clause::Return>(&*it);
    if (!ret) continue;
    for (const auto& item : ret->projection.items) add_name(names, item.alias ? item.alias->text : item.text);
    return;
  }
}

// Joins the body's rows to the incoming `row` (taken over) into `out`. The joined values are
// runtime values only: they are read, like every value of the row, under the view of the query
// part that goes on with them.
void join(Row row, const QueryOut& body, std::vector<Row>& out) {
  if (body.rows.empty()) {
    // The row passes once, its new names null: the checks let later clauses name them, and
    // reading an unbound name is an error.
    for (const auto& column : body.columns) row.insert_or_assign(column, Val::null());
    out.push_back(std::move(row));
    return;
  }
  for (std::size_t r = 0; r < body.rows.size(); ++r) {
    const Row& from = body.rows[r];
    Row joined = r + 1 == body.rows.size() ? std::move(row) : row;
    for (const auto& column : body.columns) {
      auto it = from.find(column);
      joined.insert_or_assign(column, it == from.end() ? Val::null() : it->second);
    }
    out.push_back(std::move(joined));
  }
}

bool is_hidden_iri(std::string_view iri) { return iri.starts_with(qn_core::vocab::kSys); }

// The labels in use under `view`, rendered.
Result<std::vector<std::string>> labels_in_use(runner::Runner& r, const qn_core::mapping::Vocab& vocab,
                                               const View& view) {
  Op q = Op::project_distinct(pattern::triple_at(view, TermOrVar::var("s"),
                                                 TermOrVar::constant(cv::Value::iri(qn_core::vocab::kRdfType)),
                                                 TermOrVar::var("o")),
                              {"o"});
  auto rows = run(r, std::move(q));
  if (!rows) return std::unexpected(std::move(rows).error());
  std::vector<std::string> out;
  for (const auto& row : rows->rows) {
    const auto* o = cell(row, 0);
    const auto* iri = o ? o->as<cv::Iri>() : nullptr;
    if (iri && !is_hidden_iri(iri->iri)) out.push_back(vocab.render(iri->iri));
  }
  return out;
}

// The relationship types (`rels`) or the property keys in use under `view`, rendered. A
// predicate flagged as a relationship is one whatever its objects; otherwise any literal
// object, or the property flag, makes it a property key.
Result<std::vector<std::string>> predicates_in_use(runner::Runner& r, const qn_core::mapping::Vocab& vocab,
                                                   const View& view, const Flags& flags, bool rels) {
  // Distinct (predicate, literal test) pairs: the classification needs nothing more, and the
  // objects themselves would cost a row each.
  Op q = Op::project_distinct(
      Op::extend(pattern::triple_at(view, TermOrVar::var("s"), TermOrVar::var("p"), TermOrVar::var("o")), "lit",
                 qn_ir::expr::Expr::Call{qn_ir::expr::Func::IsLiteral, {Expr::var("o")}}),
      {"p", "lit"});
  auto rows = run(r, std::move(q));
  if (!rows) return std::unexpected(std::move(rows).error());
  const auto pc = column(*rows, "p");
  const auto lc = column(*rows, "lit");
  std::vector<std::string> out;
  if (!pc || !lc) return out;
  for (const auto& row : rows->rows) {
    const auto* pv = cell(row, *pc);
    const auto* p = pv ? pv->as<cv::Iri>() : nullptr;
    if (!p || is_hidden_iri(p->iri) || qn_ir::vocab::is_virtual(p->iri)) continue;
    const auto* lv = cell(row, *lc);
    const auto* lit = lv ? lv->as<cv::Bool>() : nullptr;
    const bool literal = lit && lit->v;
    // A type statement is a label, or with a literal object a property; never a relationship.
    if (p->iri == qn_core::vocab::kRdfType && !literal) continue;
    const bool is_prop = !flags.rels.contains(p->iri) && (literal || flags.props.contains(p->iri));
    if (is_prop != rels) out.push_back(vocab.render(p->iri));
  }
  return out;
}

}  // namespace

Result<void> Exec::call_subquery(const ast::Clause::CallSubquery& c, std::vector<Row>& rows,
                                 std::vector<std::string>& names) {
  add_body_names(names, *c.body);
  // A writing body runs for every row, so that its writes happen once per row.
  const bool writes = sema::check::first_write(*c.body).has_value();
  Memo memo;
  std::vector<Row> out;
  std::vector<Val> imports;
  std::string key;
  for (Row& row : rows) {
    imports.clear();
    key.clear();
    for (std::size_t i = 0; i < c.imports.size(); ++i) {
      auto it = row.find(c.imports[i].text);
      imports.push_back(it == row.end() ? Val::null() : it->second);
      if (i) key += '|';
      value::write_key(imports.back(), key);
    }
    const QueryOut* body = writes ? nullptr : recall(memo, key, imports);
    QueryOut ran;
    if (!body) {
      Row input;
      for (std::size_t i = 0; i < c.imports.size(); ++i) input.insert_or_assign(c.imports[i].text, imports[i]);
      auto result = run_query(*c.body, std::vector<Row>{std::move(input)});
      if (!result) return std::unexpected(std::move(result).error());
      if (writes) {
        ran = std::move(*result);
        body = &ran;
      } else {
        auto& bucket = memo[key];
        bucket.push_back({imports, std::move(*result)});
        body = &bucket.back().out;
      }
    }
    join(std::move(row), *body, out);
  }
  rows = std::move(out);
  return {};
}

Result<void> Exec::call_procedure(const ast::Clause::CallProcedure& c, std::vector<Row>& rows,
                                  std::vector<std::string>& names, std::vector<std::string>& columns, bool lone) {
  for (const auto& [field, alias] : c.yields) add_name(names, alias ? alias->text : field.text);
  const std::string name = qn_cypher::funcs::lower_ascii(c.name);
  const View view = top_view();
  // Read before the name is looked at: a failing read wins over an unknown name.
  auto f = flags(view);
  if (!f) return std::unexpected(std::move(f).error());
  const auto yielded = qn_cypher::funcs::procedure_column(name);
  if (!yielded) return std::unexpected(CypherError::unsupported("procedure " + qn_core::shown::between(name)));
  const std::string_view column = *yielded;
  Result<std::vector<std::string>> found;
  if (name == "db.labels") found = labels_in_use(*runner, vocab, view);
  else found = predicates_in_use(*runner, vocab, view, *f, name == "db.relationshiptypes");
  if (!found) return std::unexpected(std::move(found).error());
  std::sort(found->begin(), found->end());
  found->erase(std::unique(found->begin(), found->end()), found->end());

  std::optional<std::string> var;
  if (c.yields.empty()) {
    if (lone) var = std::string(column);
  } else {
    for (const auto& [field, alias] : c.yields)
      if (field.text == column) {
        var = alias ? alias->text : field.text;
        break;
      }
  }
  std::vector<Row> out;
  out.reserve(rows.size() * found->size());
  for (const Row& row : rows)
    for (const std::string& text : *found) {
      Row& next = out.emplace_back(row);
      if (var) next.insert_or_assign(*var, Val::str(text));
    }
  rows = std::move(out);
  // A lone call answers under the name it binds: the column, or the alias YIELD gave it.
  if (lone) columns = {var.value_or(std::string(column))};
  return {};
}

}  // namespace qn_cypher::exec
