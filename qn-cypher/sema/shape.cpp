/*
 * Writes the canonical text of an expression, which ORDER BY keys are compared against projected
 * items with. A `Writer` walks the tree and writes each kind with a prefix and full parentheses;
 * literals go through `LiteralText`, `float_text` and `quote_text`, and function names are
 * lower-cased. `shape` returns one text. `Shapes::of` writes a whole tree once while recording
 * each subexpression's offset and length, then serves any part as a view into the stored string.
 * Nodes past the nesting limit, or of kinds not listed, are written as their span.
 */
#include "qn-cypher/sema/shape.h"

#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "qn-core/utf8.h"
#include "qn-cypher/funcs.h"
#include "qn-cypher/sema/check.h"

namespace qn_cypher::sema::check {
namespace {

using ast::Expr;
using ast::ExprKind;

// Shortest round-trip digits; plain with ".0" for integral values, exponent form (no "+", no
// leading zeros in the exponent) at or above 1e16 and below 1e-4.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  const double a = std::fabs(d);
  // Zero is excluded because its absolute value is below 1e-4 and would otherwise take the
  // exponent form; it becomes "0.0" below. Example: 1e16 is written "1e+16" by `to_chars`, then
  // its sign and leading zeros are stripped to "1e16"; 1.5e-5 gives "1.5e-05", then "1.5e-5".
  if (a != 0 && (a >= 1e16 || a < 1e-4)) {
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = s.find('e');
    std::string_view exp = s.substr(e + 1);
    // The sign is read before the prefix is stripped, so only a minus is written back.
    const bool negative = exp.front() == '-';
    if (exp.front() == '-' || exp.front() == '+') exp.remove_prefix(1);
    while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
    return std::string(s.substr(0, e)) + "e" + (negative ? "-" : "") + std::string(exp);
  }
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string out(buf, r.ptr);
  // Integral values gain ".0" (3 becomes "3.0"), while 0.25 stays as it is.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

// The Int and Float tags keep `1` and `1.0` from sharing a text.
struct LiteralText {
  std::string operator()(const ast::Lit::Null&) const { return "Null"; }
  std::string operator()(bool b) const { return b ? "Bool(true)" : "Bool(false)"; }
  std::string operator()(std::int64_t i) const { return fmt::format("Int({})", i); }
  std::string operator()(double d) const { return "Float(" + float_text(d) + ")"; }
  std::string operator()(const std::string& s) const { return "Str(" + quote_text(s) + ")"; }
};

// Writes the text of `e` to `out`, recording where each part's text lies when `pieces` is
// given. Past the checks' nesting limit a part is written in its opaque form, which equals
// only itself; the checks refuse such a tree anyway.
class Writer {
 public:
  Writer(std::string& out, std::unordered_map<const Expr*, std::pair<std::size_t, std::size_t>>* pieces)
      : out_(out), pieces_(pieces) {}

  // A part's entry is recorded after its text is written, so it covers exactly that part's
  // characters. `depth` grows by one per level; beyond `kMaxNesting` a node is written opaque.
  void write(const Expr& e, unsigned depth) {
    const std::size_t start = out_.size();
    if (depth > kMaxNesting || !write_kind(e, depth + 1)) opaque(e);
    if (pieces_) (*pieces_)[&e] = {start, out_.size() - start};
  }

 private:
  // Two opaque nodes write the same text only when their spans are equal.
  void opaque(const Expr& e) { out_ += fmt::format("#{}-{}", e.span.start, e.span.end); }

  // False for the kinds written in opaque form.
  bool write_kind(const Expr& e, unsigned depth) {
    if (const auto* lit = std::get_if<ExprKind::Literal>(&e.kind)) {
      out_ += "l:" + std::visit(LiteralText{}, lit->lit.value);
    } else if (const auto* v = std::get_if<ExprKind::Variable>(&e.kind)) {
      // The l:, v: and p: prefixes keep a variable and a parameter of the same name apart.
      out_ += "v:" + v->name;
    } else if (const auto* p = std::get_if<ExprKind::Parameter>(&e.kind)) {
      out_ += "p:" + p->name;
    } else if (std::holds_alternative<ExprKind::CountStar>(e.kind)) {
      out_ += "count(*)";
    } else if (const auto* u = std::get_if<ExprKind::Unary>(&e.kind)) {
      // Every compound is parenthesised, so `a + b * c` and `(a + b) * c` give different texts.
      out_ += "(";
      out_ += ast::un_op_name(u->op);
      out_ += " ";
      write(*u->operand, depth);
      out_ += ")";
    } else if (const auto* b = std::get_if<ExprKind::Binary>(&e.kind)) {
      out_ += "(";
      write(*b->left, depth);
      out_ += " ";
      out_ += ast::bin_op_name(b->op);
      out_ += " ";
      write(*b->right, depth);
      out_ += ")";
    } else if (const auto* pr = std::get_if<ExprKind::Property>(&e.kind)) {
      out_ += "(";
      write(*pr->base, depth);
      // Example: `n.x` becomes "(v:n).x".
      out_ += ").";
      out_ += pr->key.text;
    } else if (const auto* ix = std::get_if<ExprKind::Index>(&e.kind)) {
      out_ += "(";
      write(*ix->base, depth);
      out_ += ")[";
      write(*ix->index, depth);
      out_ += "]";
    } else if (const auto* f = std::get_if<ExprKind::FunctionCall>(&e.kind)) {
      // Lower-casing makes `COUNT(x)` and `count(x)` the same text; the distinct marker still sets
      // `count(distinct x)` apart.
      out_ += funcs::lower_ascii(f->name);
      out_ += f->distinct ? "(distinct " : "(";
      for (std::size_t i = 0; i < f->args.size(); ++i) {
        if (i > 0) out_ += ",";
        write(f->args[i], depth);
      }
      out_ += ")";
    } else {
      return false;
    }
    return true;
  }

  std::string& out_;
  std::unordered_map<const Expr*, std::pair<std::size_t, std::size_t>>* pieces_;
};

}  // namespace

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t n = qn_core::utf8::decode(text, i, cp);
    if (n == 0) {  // not UTF-8: the byte as it stands
      out.push_back(text[i++]);
      continue;
    }
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        // Covers C0 controls other than those named above, DEL, and the C1 range 0x80 to 0x9F.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else
          out.append(text.substr(i, n));
    }
    i += n;
  }
  out += "\"";
  return out;
}

std::string shape(const ast::Expr& expr) {
  std::string out;
  Writer(out, nullptr).write(expr, 0);
  return out;
}

// On a miss, the whole expression is written into a new deque element. A deque keeps earlier
// strings at fixed addresses, so stored pointers and views handed out stay valid. Every
// subexpression's piece is then recorded, and `insert_or_assign` lets the latest tree win for a
// node already seen.
std::string_view Shapes::of(const ast::Expr& expr) {
  auto it = pieces_.find(&expr);
  if (it == pieces_.end()) {
    std::string& text = texts_.emplace_back();
    std::unordered_map<const Expr*, std::pair<std::size_t, std::size_t>> found;
    Writer(text, &found).write(expr, 0);
    for (const auto& [e, at] : found) pieces_.insert_or_assign(e, Piece{&text, at.first, at.second});
    it = pieces_.find(&expr);
  }
  return std::string_view(*it->second.text).substr(it->second.start, it->second.length);
}

}  // namespace qn_cypher::sema::check
