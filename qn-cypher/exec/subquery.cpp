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

constexpr std::string_view kValueTag = "\x01part.";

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

// Tags sort before every name a query writes, the row's own tag first.
bool has_value_tags(const Row& row) {
  auto it = row.begin();
  if (it != row.end() && it->first == kPartTag) ++it;
  return it != row.end() && it->first.starts_with(kValueTag);
}

// Joins the body's rows to the incoming `row` (taken over) into `out`. A body value whose part
// ran under another view than `around` carries that part's tag into the joined row.
class Joiner {
 public:
  Joiner(const std::vector<View>& part_views, View around) : part_views_(part_views), around_(std::move(around)) {}

  void join(Row row, const QueryOut& body, std::vector<Row>& out) {
    // A body's columns are the same for every run: its first branch's, from the same imports.
    if (tags_.size() != body.columns.size()) {
      tags_.clear();
      for (const auto& col : body.columns) tags_.push_back(part_tag_of(col));
    }
    const bool row_tagged = has_value_tags(row);
    if (body.rows.empty()) {
      // The row passes once, its new names null: the checks let later clauses name them, and
      // reading an unbound name is an error.
      for (std::size_t i = 0; i < body.columns.size(); ++i) {
        row.insert_or_assign(body.columns[i], Val::null());
        if (row_tagged) row.erase(tags_[i]);
      }
      out.push_back(std::move(row));
      return;
    }
    for (std::size_t r = 0; r < body.rows.size(); ++r) {
      const Row& from = body.rows[r];
      Row joined = r + 1 == body.rows.size() ? std::move(row) : row;
      const bool from_tagged = has_value_tags(from);
      const auto part = from.find(kPartTag);
      for (std::size_t i = 0; i < body.columns.size(); ++i) {
        auto it = from.find(body.columns[i]);
        joined.insert_or_assign(body.columns[i], it == from.end() ? Val::null() : it->second);
        auto tag = from_tagged ? from.find(tags_[i]) : from.end();
        if (tag == from.end()) tag = part;
        if (tag != from.end() && part_views_[static_cast<std::size_t>(tag->second.as_int())] != around_)
          joined.insert_or_assign(tags_[i], tag->second);
        else if (row_tagged)
          joined.erase(tags_[i]);
      }
      out.push_back(std::move(joined));
    }
  }

 private:
  const std::vector<View>& part_views_;
  View around_;
  std::vector<std::string> tags_;
};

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
    if (!p || is_hidden_iri(p->iri) || p->iri == qn_core::vocab::kRdfType || qn_ir::vocab::is_virtual(p->iri))
      continue;
    const auto* lv = cell(row, *lc);
    const auto* lit = lv ? lv->as<cv::Bool>() : nullptr;
    const bool is_prop = !flags.rels.contains(p->iri) && ((lit && lit->v) || flags.props.contains(p->iri));
    if (is_prop != rels) out.push_back(vocab.render(p->iri));
  }
  return out;
}

}  // namespace

std::string part_tag_of(std::string_view name) {
  std::string key(kValueTag);
  key += name;
  return key;
}

void carry_part_tag(const Row& from, const ast::Expr& e, std::string_view column, Row& to) {
  if (!has_value_tags(from)) return;
  const auto* var = std::get_if<ast::ExprKind::Variable>(&e.kind);
  if (!var) return;
  if (auto tag = from.find(part_tag_of(var->name)); tag != from.end())
    to.insert_or_assign(part_tag_of(column), tag->second);
}

Result<void> Exec::call_subquery(const ast::Clause::CallSubquery& c, std::vector<Row>& rows,
                                 std::vector<std::string>& names) {
  add_body_names(names, *c.body);
  // A writing body runs for every row, so that its writes happen once per row.
  const bool writes = sema::check::first_write(*c.body).has_value();
  Memo memo;
  Joiner joiner(part_views, top_view());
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
      auto result = run_query(*c.body, std::vector<Row>{std::move(input)}, &part_views);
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
    joiner.join(std::move(row), *body, out);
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
  std::string_view column;
  Result<std::vector<std::string>> found;
  if (name == "db.labels") {
    column = "label";
    found = labels_in_use(*runner, vocab, view);
  } else if (name == "db.relationshiptypes" || name == "db.propertykeys") {
    const bool rels = name == "db.relationshiptypes";
    column = rels ? "relationshipType" : "propertyKey";
    found = predicates_in_use(*runner, vocab, view, *f, rels);
  } else {
    return std::unexpected(CypherError::unsupported("procedure `" + name + "`"));
  }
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
