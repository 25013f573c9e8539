// The projection of WITH and RETURN: items, grouping, DISTINCT, ORDER BY, SKIP, LIMIT and the
// WHERE of WITH, in this order, in memory over all rows that reach the clause.

#include <numeric>
#include <utility>
#include <unordered_map>

#include "qn-cypher/exec/expr_scan.h"
#include "qn-cypher/exec/mod.h"
#include "qn-cypher/exec/ops.h"

namespace qn_cypher::exec {
namespace {

// One output candidate: the projected row, the row its other expressions read (a group's
// first row for a group) and, in a grouping projection, the group's rows.
struct Entry {
  Row out;
  Row source;
  std::optional<Group> group;
  std::optional<std::int64_t> count;  // the group's `count(*)` where its rows were counted before
};

// Sets the statement's `count(*)` of the group being projected while it lives.
class Counting {
 public:
  Counting(Exec& x, std::optional<std::int64_t> count) : x_(x) { x_.group_count = count; }
  ~Counting() { x_.group_count.reset(); }
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;

 private:
  Exec& x_;
};

// The source row with the projected columns laid over it: what ORDER BY and WHERE read.
Row overlay(const Entry& e) {
  Row ctx = e.source;
  for (const auto& [k, v] : e.out) ctx.insert_or_assign(k, v);
  return ctx;
}

constexpr char kKeySep = '\x01';

struct Item {
  std::string column;
  ast::Expr expr;
};

std::vector<Item> items_of(const ast::Projection& p, const std::vector<std::string>& scope, bool with) {
  std::vector<Item> items;
  if (p.star)
    for (const auto& name : scope) items.push_back({name, ast::Expr{ast::ExprKind::Variable{name}, p.span}});
  for (const auto& it : p.items) items.push_back({ast::projected_name(it, with), it.expression});
  return items;
}

}  // namespace

Result<QueryOut> Exec::project(std::vector<Row> rows, const ast::Projection& p, const ast::Expr* where,
                               const std::vector<std::string>& scope, bool with) {
  const std::vector<Item> items = items_of(p, scope, with);
  std::vector<std::string> columns;
  columns.reserve(items.size());
  for (const auto& it : items) columns.push_back(it.column);

  bool grouping = false;
  for (const auto& it : items) grouping = grouping || expr_scan::contains_agg(it.expr);
  // Rows that stand for several matches each: what `count(*)` of each group adds up.
  const std::optional<std::vector<std::int64_t>> weights = std::exchange(row_weights, std::nullopt);
  if (weights && (!grouping || weights->size() != rows.size()))
    return std::unexpected(CypherError::eval("counted rows reach a projection that does not count them"));

  std::vector<Entry> entries;
  if (!grouping) {
    entries.reserve(rows.size());
    for (Row& r : rows) {
      Row out;
      for (const auto& it : items) {
        auto v = eval_g(it.expr, r, nullptr);
        if (!v) return std::unexpected(std::move(v).error());
        out.insert_or_assign(it.column, std::move(*v));
      }
      entries.push_back({std::move(out), std::move(r), std::nullopt, std::nullopt});
    }
  } else {
    std::vector<const Item*> keys;
    for (const auto& it : items)
      if (!expr_scan::contains_agg(it.expr)) keys.push_back(&it);
    std::vector<Group> groups;
    std::vector<std::int64_t> group_weights;
    if (keys.empty()) {
      if (weights) group_weights.push_back(std::accumulate(weights->begin(), weights->end(), std::int64_t{0}));
      groups.push_back(std::move(rows));
    } else {
      std::unordered_map<std::string, std::size_t> index;
      std::string key;
      // Rows of one group often come one after another (a match counted by the database comes
      // as many times over): a row whose key values are those of the row before joins its group
      // without its key text being written and looked up.
      std::vector<Val> values, last;
      std::size_t last_group = 0;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        Row& r = rows[i];
        values.clear();
        for (const Item* k : keys) {
          auto v = eval_g(k->expr, r, nullptr);
          if (!v) return std::unexpected(std::move(v).error());
          values.push_back(std::move(*v));
        }
        if (groups.empty() || values != last) {
          key.clear();
          for (const Val& v : values) {
            value::write_key(v, key);
            key += kKeySep;
          }
          auto [it, fresh] = index.try_emplace(key, groups.size());
          if (fresh) {
            groups.emplace_back();
            group_weights.push_back(0);
          }
          last_group = it->second;
          std::swap(last, values);
        }
        if (weights) group_weights[last_group] += (*weights)[i];
        groups[last_group].push_back(std::move(r));
      }
    }
    entries.reserve(groups.size());
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
      Group& g = groups[gi];
      Row ctx = g.empty() ? Row{} : g.front();
      Row out;
      std::optional<std::int64_t> count;
      if (weights) count = group_weights[gi];
      const Counting counting(*this, count);
      for (const auto& it : items) {
        auto v = eval_g(it.expr, ctx, &g);
        if (!v) return std::unexpected(std::move(v).error());
        out.insert_or_assign(it.column, std::move(*v));
      }
      entries.push_back({std::move(out), std::move(ctx), std::move(g), count});
    }
  }

  if (p.distinct) {
    std::unordered_map<std::string, bool> seen;
    std::vector<Entry> kept;
    std::string key;
    for (Entry& e : entries) {
      key.clear();
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) key += kKeySep;
        auto it = e.out.find(columns[i]);
        value::write_key(it == e.out.end() ? Val::null() : it->second, key);
      }
      if (seen.try_emplace(key, true).second) kept.push_back(std::move(e));
    }
    entries = std::move(kept);
  }

  // The entries in output order, by index: only those the window takes are moved out.
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (!p.order_by.empty()) {
    // The sort keys of all entries in one block, `k` per entry.
    const std::size_t k = p.order_by.size();
    std::vector<Val> keys;
    keys.reserve(entries.size() * k);
    for (const Entry& e : entries) {
      const Row ctx = overlay(e);
      const Group* g = e.group ? &*e.group : nullptr;
      const Counting counting(*this, e.count);
      for (const auto& s : p.order_by) {
        auto v = eval_g(s.expression, ctx, g);
        if (!v) return std::unexpected(std::move(v).error());
        keys.push_back(std::move(*v));
      }
    }
    // A stable merge sort: `order` is not a strict weak ordering past 2^53, which std::sort
    // would turn into undefined behaviour.
    value::merge_sort(order, [&](std::size_t a, std::size_t b) {
      for (std::size_t i = 0; i < k; ++i) {
        value::Cmp c = value::order(keys[a * k + i], keys[b * k + i]);
        if (c == value::Cmp::Equal) continue;
        return p.order_by[i].descending ? c == value::Cmp::Greater : c == value::Cmp::Less;
      }
      return false;
    });
  }

  std::uint64_t skip = 0;
  std::optional<std::uint64_t> limit;
  if (p.skip) {
    auto s = count_arg(*p.skip, "SKIP");
    if (!s) return std::unexpected(std::move(s).error());
    skip = *s;
  }
  if (p.limit) {
    auto l = count_arg(*p.limit, "LIMIT");
    if (!l) return std::unexpected(std::move(l).error());
    limit = *l;
  }

  QueryOut result{std::move(columns), {}};
  const std::uint64_t n = entries.size();
  const std::uint64_t first = std::min(skip, n);
  const std::uint64_t last = limit ? first + std::min(*limit, n - first) : n;
  for (std::uint64_t i = first; i < last; ++i) {
    Entry& e = entries[order[i]];
    if (where) {
      const Group* g = e.group ? &*e.group : nullptr;
      const Counting counting(*this, e.count);
      auto keep = eval_g(*where, overlay(e), g);
      if (!keep) return std::unexpected(std::move(keep).error());
      if (keep->kind() != Val::Kind::Bool || !keep->as_bool()) continue;
    }
    result.rows.push_back(std::move(e.out));
  }
  return result;
}

Result<std::uint64_t> Exec::count_arg(const ast::Expr& e, std::string_view word) {
  auto v = eval_g(e, Row{}, nullptr);
  if (!v) return std::unexpected(std::move(v).error());
  if (v->kind() == Val::Kind::Int) {
    if (v->as_int() < 0) return std::unexpected(CypherError::eval(std::string(word) + " must not be negative"));
    return static_cast<std::uint64_t>(v->as_int());
  }
  return std::unexpected(
      CypherError::eval(std::string(word) + " must be an integer, got " + std::string(kind_name(*v))));
}

}  // namespace qn_cypher::exec
