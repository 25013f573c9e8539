/*
 * Prints path expressions as text by recursing over the tree. text_at renders each node, wrap_at
 * parenthesises a child whose precedence falls below what its parent needs, and joined and postfix
 * handle the list and suffix operators. Each recursive step passes a depth that text_at checks
 * against kMaxPathDepth. A link becomes prefix:local when its IRI starts with a listed namespace
 * and the rest is a valid local part; otherwise it is an IRI in angle brackets.
 */
#include "qn-ir/display.h"

#include <array>
#include <string_view>

#include "qn-core/value.h"
#include "qn-core/vocab.h"
#include "qn-ir/unicode.h"

namespace qn_ir::display {

namespace {

using qn_core::Result;
using qn_core::error::InvalidQuery;

constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// Relies on the order of alternatives in the node variant: 0 Link, 1 Inverse, 2 Seq, 3 Alt, and
// any later index a postfix form.
int precedence(const PathExpr& e) {
  switch (e.node.index()) {
    case 3: return 0;  // Alt
    case 2: return 1;  // Seq
    case 1: return 2;  // Inverse
    case 0: return 4;  // Link
    default: return 3; // the postfix forms
  }
}

bool is_local_name(std::string_view rest) {
  // An empty local part is refused, so an IRI equal to a namespace is written as `<iri>` rather
  // than as a bare prefix.
  if (rest.empty()) return false;
  for (std::size_t i = 0; i < rest.size();) {
    // Code points are decoded from UTF-8 so that non-ASCII letters and digits count as name
    // characters.
    auto d = unicode::decode(rest, i);
    if (d.cp != '-' && d.cp != '_' && !unicode::is_alphanumeric(d.cp)) return false;
    i += d.len;
  }
  return true;
}

Result<std::string> link_text(const qn_core::Value& v, bool canonical) {
  std::string iri;
  if (const auto* i = v.as<qn_core::value::Iri>()) {
    struct Ns {
      std::string_view prefix;
      std::string_view ns;
      bool canonical;
    };
    static constexpr std::array<Ns, 5> kPrefixes = {{{"sys", qn_core::vocab::kSys, true},
                                                     {"qn", qn_core::vocab::kQn, true},
                                                     {"v", qn_core::vocab::kDefaultNs, false},
                                                     {"xsd", qn_core::value::kXsd, true},
                                                     {"rdf", kRdf, true}}};
    // The first namespace that the IRI starts with and that leaves a valid local part wins;
    // canonical text skips the v prefix.
    for (const auto& p : kPrefixes) {
      if (canonical && !p.canonical) continue;
      if (!i->iri.starts_with(p.ns)) continue;
      std::string_view rest = std::string_view(i->iri).substr(p.ns.size());
      if (!is_local_name(rest)) continue;
      return std::string(p.prefix) + ":" + std::string(rest);
    }
    iri = i->iri;
  } else {
    // A value that is not an IRI is written as its lexical form inside angle brackets.
    iri = v.lexical();
  }
  if (iri.find('>') != std::string::npos)
    return qn_core::fail(InvalidQuery{"path link `" + iri + "` holds `>` and has no path text"});
  return "<" + iri + ">";
}

Result<std::string> joined(const std::vector<PathExpr>& items, int level, char sep, bool canonical,
                           std::size_t depth);

Result<std::string> text_at(const PathExpr& e, bool canonical, std::size_t depth);

Result<std::string> wrap_at(const PathExpr& e, int level, bool canonical, std::size_t depth) {
  QN_TRY_ASSIGN(auto t, text_at(e, canonical, depth));
  // E.g. an Alt inside a Seq (0 below 2) prints as `a/(b|c)`. joined asks for one level above its
  // own operator, so a Seq nested in a Seq is also wrapped and the tree shape survives a reparse.
  if (precedence(e) < level) return "(" + t + ")";
  return t;
}

Result<std::string> joined(const std::vector<PathExpr>& items, int level, char sep, bool canonical,
                           std::size_t depth) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    // Each item is one level deeper, so every nesting step counts toward kMaxPathDepth.
    QN_TRY_ASSIGN(auto t, wrap_at(items[i], level, canonical, depth + 1));
    out += t;
  }
  return out;
}

Result<std::string> postfix(const PathExpr& inner, std::string_view op, bool canonical,
                            std::size_t depth) {
  // A postfix operator binds tighter than anything but a link, and postfix operators stack
  // without parentheses ("a*+"), so the operand is parenthesised only below level 3.
  QN_TRY_ASSIGN(auto t, wrap_at(inner, 3, canonical, depth + 1));
  return t + std::string(op);
}

Result<std::string> text_at(const PathExpr& e, bool canonical, std::size_t depth) {
  if (depth > kMaxPathDepth)
    return qn_core::fail(InvalidQuery{"path expression nests deeper than " +
                                      std::to_string(kMaxPathDepth) + " levels"});
  using P = PathExpr;
  return std::visit(
      [&](const auto& n) -> Result<std::string> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, P::Link>) {
          return link_text(n.value, canonical);
        } else if constexpr (std::is_same_v<T, P::Inverse>) {
          // Level 3 wraps an Inverse, Seq or Alt operand, giving e.g. `^(a/b)` or `^(^a)`, while a
          // link or a postfix form stays bare.
          QN_TRY_ASSIGN(auto t, wrap_at(*n.inner, 3, canonical, depth + 1));
          return "^" + t;
        } else if constexpr (std::is_same_v<T, P::Seq>) {
          return joined(n.items, 2, '/', canonical, depth);
        } else if constexpr (std::is_same_v<T, P::Alt>) {
          return joined(n.items, 1, '|', canonical, depth);
        } else if constexpr (std::is_same_v<T, P::ZeroOrMore>) {
          return postfix(*n.inner, "*", canonical, depth);
        } else if constexpr (std::is_same_v<T, P::OneOrMore>) {
          return postfix(*n.inner, "+", canonical, depth);
        } else if constexpr (std::is_same_v<T, P::ZeroOrOne>) {
          return postfix(*n.inner, "?", canonical, depth);
        } else {
          // E.g. min 2 gives `{2,}` with no maximum, `{2}` when the maximum equals it, and `{2,5}`
          // for a maximum of 5.
          std::string bounds = "{" + std::to_string(n.min);
          if (!n.max) bounds += ",}";
          else if (*n.max == n.min) bounds += "}";
          else bounds += "," + std::to_string(*n.max) + "}";
          return postfix(*n.inner, bounds, canonical, depth);
        }
      },
      e.node);
}

}  // namespace

// Gives the same result as text with `canonical` set; each public entry point starts at depth 0.
Result<std::string> path_text_canonical(const PathExpr& e) { return text_at(e, true, 0); }

Result<std::string> text(const PathExpr& e, bool canonical) { return text_at(e, canonical, 0); }

Result<std::string> wrap(const PathExpr& e, int level, bool canonical) {
  return wrap_at(e, level, canonical, 0);
}

}  // namespace qn_ir::display
