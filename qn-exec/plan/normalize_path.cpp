// Planning of path patterns. A path is searched from one endpoint by the native path engine;
// planning settles which one (route::orient), the expression text it walks (the inverse when
// walked from the end), the view text and mode name of the call. A path with an endpoint the
// dictionary does not hold is settled without any search: only the zero-length path from a
// node to itself could match it.

#include "qn-exec/path/ast.h"
#include "qn-exec/plan/normalize.h"
#include "qn-ir/display.h"
#include "qn-ir/validate.h"

namespace qn_exec::plan::normalize {

namespace op = qn_ir::op;

Result<Ep> Planner::endpoint(const qn_ir::TermOrVar& t) {
  if (const Value* c = t.as_const()) {
    QN_TRY_ASSIGN(Encoding enc, encode(*c));
    if (!enc.id) return Ep(AbsentConst{std::move(enc.value)});
    if (!enc.id->tag()) return Ep(Unmatchable{});
    return Ep(PTerm::id(*enc.id));
  }
  QN_TRY_ASSIGN(std::optional<PTerm> term, pterm(t, Position::Object));
  // At the object position only the reserved tag makes a term unable to match.
  if (!term) return Ep(Unmatchable{});
  return Ep(std::move(*term));
}

Node Planner::absent_endpoints(const op::PathPattern& p, const Ep& start, const Ep& end,
                               Node empty) {
  if (!path::ast::nullable(p.path) || p.path_var) return empty;
  const auto* s_abs = std::get_if<AbsentConst>(&start);
  const auto* e_abs = std::get_if<AbsentConst>(&end);
  const auto* s_term = std::get_if<PTerm>(&start);
  const auto* e_term = std::get_if<PTerm>(&end);
  // The zero-length path binds the variable end to the constant one, which exists only as a
  // synthetic term.
  auto one_row = [&](const qn_ir::Var& v, const Value& c) -> Node {
    PValues rows{{v}, {{Cell::id(synthetic_id(c))}}};
    return Node::Values{std::move(rows)};
  };
  if (s_abs && e_term && e_term->is_var()) return one_row(e_term->as_var(), s_abs->value);
  if (e_abs && s_term && s_term->is_var()) return one_row(s_term->as_var(), e_abs->value);
  if (s_abs && e_abs) {
    // Compared as synthetic identifiers would be: NaN meets itself, 0 and -0 stay apart.
    if (s_abs->value.debug() == e_abs->value.debug()) return Node::Join{};
  }
  return empty;
}

Result<Node> Planner::plan_path(const op::Op& o, const op::PathPattern& p) {
  QN_TRY_ASSIGN(std::optional<ResolvedView> rv, view(p.view));
  if (!rv) return Node::Empty{qn_ir::validate::scope(o).vars};
  QN_TRY_ASSIGN(Ep start, endpoint(p.start));
  QN_TRY_ASSIGN(Ep end, endpoint(p.end));
  auto* s = std::get_if<PTerm>(&start);
  auto* e = std::get_if<PTerm>(&end);
  if (!s || !e)
    return absent_endpoints(p, start, end, Node::Empty{qn_ir::validate::scope(o).vars});

  QN_TRY_ASSIGN(bool reversed, route::orient(p, route::bound_before(bound_, paths_, p)));
  QN_TRY_ASSIGN(std::string text, qn_ir::display::path_text_canonical(reversed ? p.path.inverse() : p.path));
  QN_TRY_ASSIGN(std::string inverse, qn_ir::display::path_text_canonical(reversed ? p.path : p.path.inverse()));
  Node::Path out{
      .path = std::move(text),
      .view_text = scan::view_text(*rv),
      .max_hops = p.max_hops,
      .mode = std::string(qn_ir::path::mode_name(p.mode)),
      .start = reversed ? std::move(*e) : std::move(*s),
      .end = reversed ? std::move(*s) : std::move(*e),
      .path_var = p.path_var,
      .dir = reversed ? Node::kReversed : Node::kForward,
      .inverse = std::move(inverse),
  };
  return Node(std::move(out));
}

}  // namespace qn_exec::plan::normalize
