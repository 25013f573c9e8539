#include "qn-cypher/exec/project.h"

#include <vector>

#include "qn-cypher/funcs.h"

namespace qn_cypher::exec::project {
namespace {

using ast::Expr;
using ast::ExprKind;

// Pushes the operands that may hold an aggregate; true when `e` is an aggregate itself.
struct Operands {
  std::vector<const Expr*>& todo;

  void add(const Expr& e) const { todo.push_back(&e); }
  template <class Opt>
  void add_opt(const Opt& e) const {
    if (e) todo.push_back(&**e);
  }

  bool operator()(const ExprKind::CountStar&) const { return true; }
  bool operator()(const ExprKind::FunctionCall& f) const {
    if (funcs::is_aggregate(f.name)) return true;
    for (const Expr& a : f.args) add(a);
    return false;
  }
  bool operator()(const ExprKind::Literal&) const { return false; }
  bool operator()(const ExprKind::Variable&) const { return false; }
  bool operator()(const ExprKind::Parameter&) const { return false; }
  bool operator()(const ExprKind::Exists&) const { return false; }
  bool operator()(const ExprKind::List& l) const {
    for (const Expr& x : l.elements) add(x);
    return false;
  }
  bool operator()(const ExprKind::Map& m) const {
    for (const auto& entry : m.entries) add(entry.value);
    return false;
  }
  bool operator()(const ExprKind::MapProjection& m) const {
    add(*m.base);
    for (const auto& item : m.items)
      if (const auto* lit = std::get_if<ast::MapProjItem::Literal>(&item)) add(lit->value);
    return false;
  }
  bool operator()(const ExprKind::Unary& u) const { return add(*u.operand), false; }
  bool operator()(const ExprKind::IsNull& u) const { return add(*u.operand), false; }
  bool operator()(const ExprKind::HasLabels& u) const { return add(*u.operand), false; }
  bool operator()(const ExprKind::Binary& b) const { return add(*b.left), add(*b.right), false; }
  bool operator()(const ExprKind::Index& i) const { return add(*i.base), add(*i.index), false; }
  bool operator()(const ExprKind::Property& p) const { return add(*p.base), false; }
  bool operator()(const ExprKind::Slice& s) const { return add(*s.base), add_opt(s.from), add_opt(s.to), false; }
  bool operator()(const ExprKind::Case& c) const {
    add_opt(c.subject);
    for (const auto& alt : c.alternatives) add(alt.when), add(alt.then);
    add_opt(c.else_);
    return false;
  }
  bool operator()(const ExprKind::ListComprehension& c) const {
    return add(*c.list), add_opt(c.where), add_opt(c.mapping), false;
  }
  bool operator()(const ExprKind::Quantifier& q) const { return add(*q.list), add(*q.predicate), false; }
  bool operator()(const ExprKind::Reduce& r) const { return add(*r.init), add(*r.list), add(*r.expr), false; }
};

}  // namespace

bool contains_agg(const ast::Expr& expr) {
  std::vector<const Expr*> todo{&expr};
  const Operands push{todo};
  while (!todo.empty()) {
    const Expr* e = todo.back();
    todo.pop_back();
    if (std::visit(push, e->kind)) return true;
  }
  return false;
}

}  // namespace qn_cypher::exec::project
