#include "qn-cypher/exec/time.h"

#include <fmt/format.h>

#include "qn-core/shown.h"
#include "qn-core/value.h"
#include "qn-cypher/exec/ops.h"
#include "qn-cypher/exec/funcs_impl.h"

namespace qn_cypher::exec::time {

namespace {

using Kind = Val::Kind;
using qn_ir::view::View;

Result<Val> literal_arg(std::string_view text, std::string_view datatype, std::string_view what) {
  auto v = qn_core::Value::literal(text, datatype, std::nullopt);
  if (const auto* dt = v.as<qn_core::value::DateTime>()) return Val::datetime(dt->ms, dt->tz.value_or(0));
  if (const auto* d = v.as<qn_core::value::Date>()) return Val::date(d->days);
  return std::unexpected(CypherError::eval(fmt::format("invalid {} {}", what, qn_core::shown::between(text, "'", "'"))));
}

// The instant a date-time names. One without a zone (a LocalDateTime parameter) is read in
// UTC, as `datetime('...')` without a zone is.
std::optional<std::int64_t> instant(const Val& v) {
  if (v.kind() == Kind::DateTime) return v.as_datetime().ms;
  if (v.kind() == Kind::LocalDateTime) return v.as_local_datetime();
  return std::nullopt;
}

// "$p holding " for a parameter, empty for a written argument.
std::string holder(const ast::TimeArg& arg) {
  const auto* p = std::get_if<ast::TimeArg::Parameter>(&arg.kind);
  return p != nullptr ? qn_core::shown::between(p->name, "$", "") + " holding " : std::string();
}

// Only a parameter can hold a value of the wrong kind: the front end refuses written ones.
std::string held(const ast::TimeArg& arg, const Val& v) {
  const std::string by = holder(arg);
  // A zoned date reads as a string everywhere else; here it is named for what the caller passed.
  const std::string kind = v.is_zoned_date() ? "a date with a zone" : std::string(kind_name(v));
  return (by.empty() ? std::string("a ") : by) + kind;
}

Result<qn_ir::view::TxView> resolve_tx(const View& base, const value::ValMap& params, const ast::TimeSel& sel) {
  if (!sel.tx) return base.tx;
  const auto* as_of = std::get_if<ast::TxSel::AsOf>(&*sel.tx);
  if (!as_of) return qn_ir::view::History{};
  auto v = arg_value(params, as_of->arg);
  if (!v) return std::unexpected(std::move(v).error());
  if (v->kind() == Kind::Int) {
    // Transaction 0 precedes every transaction: nothing is visible as of it.
    if (v->as_int() >= 0) return qn_ir::view::AsOf{qn_ir::view::AsOfTx{static_cast<std::uint64_t>(v->as_int())}};
    // No transaction has a negative number; as 0 it would answer for a state nobody asked for.
    return std::unexpected(CypherError::eval(ast::time_arg_refused("AS OF", holder(as_of->arg) + v->to_display())));
  }
  if (auto ms = instant(*v)) return qn_ir::view::AsOf{qn_ir::view::AsOfInstant{*ms}};
  return std::unexpected(CypherError::eval(ast::time_arg_refused("AS OF", held(as_of->arg, *v))));
}

Result<std::optional<std::int64_t>> resolve_valid(const View& base, const value::ValMap& params,
                                                  const ast::TimeSel& sel) {
  if (!sel.valid) return base.valid_at;
  auto v = arg_value(params, *sel.valid);
  if (!v) return std::unexpected(std::move(v).error());
  if (auto ms = instant(*v)) return *ms;
  if (v->kind() == Kind::Date) {
    auto ms = funcs::day_ms(v->as_date());
    if (!ms) return std::unexpected(CypherError::eval("VALID AT date is out of range"));
    return *ms;
  }
  std::string refused = ast::time_arg_refused("VALID AT", held(*sel.valid, *v));
  // The zone would move the day's instant; which way the caller meant is theirs to say.
  if (v->is_zoned_date()) refused += "; a valid time takes a date without a zone, or a datetime";
  return std::unexpected(CypherError::eval(std::move(refused)));
}

}  // namespace

Result<Val> arg_value(const value::ValMap& params, const ast::TimeArg& arg) {
  using A = ast::TimeArg;
  if (const auto* n = std::get_if<A::Integer>(&arg.kind)) return Val::integer(n->value);
  if (const auto* p = std::get_if<A::Parameter>(&arg.kind)) {
    auto it = params.find(p->name);
    if (it == params.end())
      return std::unexpected(CypherError::eval("missing parameter " + qn_core::shown::between(p->name, "$", "")));
    if (p->as == A::Parameter::As::Written) return it->second;
    // `date($p)` and `datetime($p)` convert as the functions of those names do.
    const bool date = p->as == A::Parameter::As::Date;
    const funcs::CallEnv env;
    std::vector<Val> args{it->second};
    const funcs::Call call{env, date ? "date" : "datetime", arg.span};
    return date ? funcs::date_fn(call, args) : funcs::datetime_fn(call, args);
  }
  if (const auto* dt = std::get_if<A::DateTime>(&arg.kind))
    return literal_arg(dt->text, qn_core::value::kXsdDateTime, "datetime");
  return literal_arg(std::get<A::Date>(arg.kind).text, qn_core::value::kXsdDate, "date");
}

Result<View> resolve(const View& base, const value::ValMap& params, const ast::TimeSel& sel) {
  auto tx = resolve_tx(base, params, sel);
  if (!tx) return std::unexpected(std::move(tx).error());
  auto valid = resolve_valid(base, params, sel);
  if (!valid) return std::unexpected(std::move(valid).error());
  return View{*tx, *valid};
}

}  // namespace qn_cypher::exec::time
