#include "qn-exec/path/vtab.h"

#include <fmt/format.h>

#include <limits>

#include "qn-core/term.h"
#include "qn-exec/decode.h"
#include "qn-exec/path/ast.h"
#include "qn-exec/path/syntax.h"
#include "qn-exec/path/view.h"
#include "qn-exec/udf_fn.h"
#include "qn-ir/path.h"

namespace qn_exec::path::vtab {
namespace {

using qn_core::SqlValue;

// The position of the last hidden argument, the native kind of a computed start; the value
// "end" is compared with and the flag of path_json follow it.
constexpr std::size_t kKindArg = 6;
constexpr std::string_view kAbsentStart = "a zero-length path from a computed value that the store does not hold";

qn_core::Error arg_err(std::string_view arg, std::string_view reason) {
  return qn_core::error::Sqlite{fmt::format("qn_path: {}: {}", arg, reason), 1, 1};
}

const SqlValue& arg(std::span<const SqlValue> args, std::size_t i) {
  static const SqlValue null;
  return i < args.size() ? args[i] : null;
}

// The byte offset of a (line, column) position in `text`, columns counted in characters from 1.
std::size_t offset_of(std::string_view text, const qn_core::error::Position& pos) {
  std::size_t at = 0;
  for (std::uint64_t line = 1; line < pos.line && at < text.size(); ++at)
    if (text[at] == '\n') ++line;
  for (std::uint64_t col = 1; col < pos.column && at < text.size(); ++col) {
    ++at;  // past one character: its lead byte and any continuation bytes
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

qn_core::view::TimeView time_view(const qn_ir::view::View& v) {
  using qn_core::view::TimeView;
  if (v.is_history()) return TimeView::history(v.valid_at);
  if (const auto* as_of = v.as_of()) {
    if (const auto* tx = std::get_if<qn_ir::view::AsOfTx>(as_of)) {
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      return TimeView::as_of_tx(static_cast<std::int64_t>(std::min(tx->tx, kMax)), v.valid_at);
    }
    return TimeView::as_of_instant(std::get<qn_ir::view::AsOfInstant>(*as_of).ms, v.valid_at);
  }
  return TimeView::now(v.valid_at);
}

}  // namespace

qn_core::Error parse_err(qn_core::Error e, std::string_view path_text) {
  const auto* p = e.as<qn_core::error::Parse>();
  if (!p) return e;
  std::string msg = "qn_path: path: " + p->text;
  if (p->position) msg += fmt::format(" at offset {}", offset_of(path_text, *p->position));
  return qn_core::error::Sqlite{std::move(msg), 1, 1};
}

Result<qn_core::exec::TableRows> call(const engine::PathEngine& engine, qn_core::Executor& exec,
                                      std::span<const SqlValue> args) {
  const SqlValue& a_start = arg(args, 0);
  const SqlValue& a_path = arg(args, 1);
  const SqlValue& a_mode = arg(args, 2);
  const SqlValue& a_max = arg(args, 3);
  const SqlValue& a_view = arg(args, 4);

  if (a_path.is_null()) return qn_core::fail(arg_err("path", "required"));
  if (!a_path.as_text()) return qn_core::fail(arg_err("path", "expected text"));
  const std::string& path = *a_path.as_text();

  qn_ir::PathMode mode = qn_ir::PathMode::Reach;
  if (!a_mode.is_null()) {
    if (!a_mode.as_text()) return qn_core::fail(arg_err("mode", "expected text"));
    auto m = qn_ir::path::mode_from_str(*a_mode.as_text());
    if (!m) return qn_core::fail(arg_err("mode", m.error()));
    mode = *m;
  }

  std::optional<std::uint32_t> max_hops;
  if (const std::int64_t* n = a_max.as_integer()) {
    if (*n < 0) return qn_core::fail(arg_err("max_hops", "expected a non-negative integer"));
    max_hops = static_cast<std::uint32_t>(std::min<std::int64_t>(*n, std::numeric_limits<std::uint32_t>::max()));
  } else if (!a_max.is_null()) {
    return qn_core::fail(arg_err("max_hops", "expected a non-negative integer"));
  }
  // Every mode but REACH walks paths, not nodes, so its work grows with the hop count: the
  // engine's hop limit caps it, and a search the cap cuts short fails rather than answer
  // short. REACH visits each node once and keeps the bound it is given.
  bool capped = false;
  if (mode != qn_ir::PathMode::Reach && (!max_hops || *max_hops > engine.max_hops())) {
    max_hops = engine.max_hops();
    capped = true;
  }

  qn_ir::view::View view = qn_ir::view::View::now();
  if (!a_view.is_null()) {
    if (!a_view.as_text()) return qn_core::fail(arg_err("view", "expected text"));
    auto v = view::parse_view(*a_view.as_text());
    if (!v) return qn_core::fail(arg_err("view", v.error()));
    view = *v;
  }

  // A start of a native kind is a value computed in SQL, read as the result decoder reads it:
  // the search starts from its term, where the store holds it.
  const SqlValue& a_kind = arg(args, kKindArg);
  std::optional<qn_core::ObjectId> start;
  if (a_kind.is_null()) {
    if (!a_start.is_null() && !a_start.as_integer())
      return qn_core::fail(arg_err("start", "expected an integer ObjectId"));
    if (const std::int64_t* s = a_start.as_integer()) start = qn_core::ObjectId::from_i64(*s);
  } else {
    const std::int64_t* kind = a_kind.as_integer();
    if (!kind || *kind < 0 || *kind > 255) return qn_core::fail(arg_err("kind", "expected a native kind code"));
    // A column that one side binds with a stored term and another with a computed value holds
    // the stored one as its identifier.
    const bool mixed = *kind == static_cast<std::int64_t>(plan::analyze::NativeKind::Mixed);
    if (auto id = mixed ? udf_fn::mixed_term(a_start) : std::nullopt) {
      start = id;
    } else if (auto value = decode::computed(a_start, static_cast<std::uint8_t>(*kind))) {
      QN_TRY_ASSIGN(start, qn_core::term::TermReader::encode(exec, *value));
      if (!start) {
        // A term the store does not hold has no edges: only the zero-length path matches it,
        // and that row's end is a value no identifier stands for.
        engine::Lazy lazy(exec, engine.vocab_loader());
        auto parsed = syntax::parse(path, lazy);
        if (!parsed) return qn_core::fail(parse_err(std::move(parsed).error(), path));
        if (ast::nullable(*parsed)) return qn_core::fail(qn_core::error::Unsupported{std::string(kAbsentStart)});
      }
    }
  }

  // The end to stop at: the target argument, else the value the statement compares "end" with.
  std::optional<qn_core::ObjectId> end;
  if (const std::int64_t* e = arg(args, 5).as_integer()) end = qn_core::ObjectId::from_i64(*e);
  else if (const std::int64_t* eq = arg(args, kKindArg + 1).as_integer()) end = qn_core::ObjectId::from_i64(*eq);
  // Building and writing a path costs more than the rest of its row; a statement that never
  // reads path_json gets NULL there.
  const std::int64_t* reads_json = arg(args, kKindArg + 2).as_integer();
  const bool with_json = mode != qn_ir::PathMode::Reach && !(reads_json && *reads_json == 0);

  qn_core::exec::TableRows rows;
  if (!start) {
    // No start: nothing to search, but a bad path text is still reported.
    engine::Lazy lazy(exec, engine.vocab_loader());
    auto parsed = syntax::parse(path, lazy);
    if (!parsed) return qn_core::fail(parse_err(std::move(parsed).error(), path));
    return rows;
  }

  engine::PathRequest req{time_view(view), end, max_hops, path, *start, mode, capped, with_json};
  auto sink = [&](row::PathRow r) -> Result<bool> {
    const std::span<SqlValue> out = rows.add_row(4);
    out[0] = SqlValue::integer(r.start.as_i64());
    out[1] = SqlValue::integer(r.end.as_i64());
    out[2] = SqlValue::integer(static_cast<std::int64_t>(r.hops));
    if (with_json && r.path) out[3] = SqlValue::text(r.path->to_json());
    return true;
  };
  auto ran = engine.run(exec, req, sink);
  if (!ran) return qn_core::fail(parse_err(std::move(ran).error(), path));
  return rows;
}

Result<void> PathOperator::register_table(qn_core::exec::HostRegistry& registry) const {
  qn_core::exec::ConnTableFunction f;
  f.name = "qn_path";
  f.args = {"start", "path", "mode", "max_hops", "view", "target", "kind"};
  f.columns = {"start", "end", "hops", "path_json"};
  f.eq_columns = {"end"};
  f.lazy_columns = {"path_json"};
  std::shared_ptr<const engine::PathEngine> eng = engine_;
  f.body = std::make_shared<const std::function<Result<qn_core::exec::TableRows>(qn_core::Executor&,
                                                                                 std::span<const SqlValue>)>>(
      [eng](qn_core::Executor& exec, std::span<const SqlValue> args) { return call(*eng, exec, args); });
  return registry.register_conn_table(std::move(f));
}

}  // namespace qn_exec::path::vtab
