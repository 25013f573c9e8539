#include "qn-cypher/exec/project.h"

#include <vector>

#include "qn-cypher/funcs.h"

namespace qn_cypher::exec::project {
namespace {

using ast::Expr;
using ast::ExprKind;

// Pushes the operands of one expression onto `todo`; `EXISTS` bodies are not operands.
struct Operands {
  std::vector<const Expr*>& todo;

  void add(const Expr& e) const { todo.push_back(&e); }
  template <class Opt>
  void add_opt(const Opt& e) const {
    if (e) todo.push_back(&**e);
  }

  void operator()(const ExprKind::CountStar&) const {}
  void operator()(const ExprKind::FunctionCall& f) const {
    for (const Expr& a : f.args) add(a);
  }
  void operator()(const ExprKind::Literal&) const {}
  void operator()(const ExprKind::Variable&) const {}
  void operator()(const ExprKind::Parameter&) const {}
  void operator()(const ExprKind::Exists&) const {}
  void operator()(const ExprKind::List& l) const {
    for (const Expr& x : l.elements) add(x);
  }
  void operator()(const ExprKind::Map& m) const {
    for (const auto& entry : m.entries) add(entry.value);
  }
  void operator()(const ExprKind::MapProjection& m) const {
    add(*m.base);
    for (const auto& item : m.items)
      if (const auto* lit = std::get_if<ast::MapProjItem::Literal>(&item)) add(lit->value);
  }
  void operator()(const ExprKind::Unary& u) const { add(*u.operand); }
  void operator()(const ExprKind::IsNull& u) const { add(*u.operand); }
  void operator()(const ExprKind::HasLabels& u) const { add(*u.operand); }
  void operator()(const ExprKind::Binary& b) const { add(*b.left), add(*b.right); }
  void operator()(const ExprKind::Index& i) const { add(*i.base), add(*i.index); }
  void operator()(const ExprKind::Property& p) const { add(*p.base); }
  void operator()(const ExprKind::Slice& s) const { add(*s.base), add_opt(s.from), add_opt(s.to); }
  void operator()(const ExprKind::Case& c) const {
    add_opt(c.subject);
    for (const auto& alt : c.alternatives) add(alt.when), add(alt.then);
    add_opt(c.else_);
  }
  void operator()(const ExprKind::ListComprehension& c) const {
    add(*c.list), add_opt(c.where), add_opt(c.mapping);
  }
  void operator()(const ExprKind::Quantifier& q) const { add(*q.list), add(*q.predicate); }
  void operator()(const ExprKind::Reduce& r) const { add(*r.init), add(*r.list), add(*r.expr); }
};

// Whether `hit` holds for `expr` or any expression below it; walks with its own stack.
template <class Hit>
bool any_node(const Expr& expr, Hit hit) {
  std::vector<const Expr*> todo{&expr};
  const Operands push{todo};
  while (!todo.empty()) {
    const Expr* e = todo.back();
    todo.pop_back();
    if (hit(*e)) return true;
    std::visit(push, e->kind);
  }
  return false;
}

}  // namespace

bool contains_agg(const ast::Expr& expr) {
  return any_node(expr, [](const Expr& e) {
    if (std::holds_alternative<ExprKind::CountStar>(e.kind)) return true;
    const auto* f = std::get_if<ExprKind::FunctionCall>(&e.kind);
    return f && funcs::is_aggregate(f->name);
  });
}

bool may_read(const ast::Expr& expr, std::string_view name) {
  return any_node(expr, [name](const Expr& e) {
    if (const auto* v = std::get_if<ExprKind::Variable>(&e.kind)) return v->name == name;
    if (std::holds_alternative<ExprKind::Exists>(e.kind)) return true;
    if (const auto* m = std::get_if<ExprKind::MapProjection>(&e.kind))
      for (const auto& item : m->items)
        if (const auto* v = std::get_if<ast::MapProjItem::Variable>(&item); v && v->variable.text == name) return true;
    return false;
  });
}

}  // namespace qn_cypher::exec::project
