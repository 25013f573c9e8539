#pragma once

// Path expressions and path modes. A path expression describes the predicate sequences a path
// may walk; its text form, parser and canonical printer are in qn_exec::path::syntax and
// qn_ir::display. A Seq or Alt holds all its operands in one list, so a long chain adds no depth.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qn-core/value.h"
#include "qn-ir/box.h"

namespace qn_ir::path {

struct PathExpr {
  // One statement whose predicate is the value: an IRI, or another value whose lexical form is
  // taken as IRI text.
  struct Link {
    qn_core::Value value;
    friend bool operator==(const Link&, const Link&) = default;
  };
  struct Inverse {
    Box<PathExpr> inner;
    friend bool operator==(const Inverse&, const Inverse&) = default;
  };
  struct Seq {
    std::vector<PathExpr> items;
    friend bool operator==(const Seq&, const Seq&) = default;
  };
  struct Alt {
    std::vector<PathExpr> items;
    friend bool operator==(const Alt&, const Alt&) = default;
  };
  struct ZeroOrMore {
    Box<PathExpr> inner;
    friend bool operator==(const ZeroOrMore&, const ZeroOrMore&) = default;
  };
  struct OneOrMore {
    Box<PathExpr> inner;
    friend bool operator==(const OneOrMore&, const OneOrMore&) = default;
  };
  struct ZeroOrOne {
    Box<PathExpr> inner;
    friend bool operator==(const ZeroOrOne&, const ZeroOrOne&) = default;
  };
  // Between min and max repetitions; no upper bound without max.
  struct Repeat {
    Box<PathExpr> inner;
    std::uint32_t min = 0;
    std::optional<std::uint32_t> max;
    friend bool operator==(const Repeat&, const Repeat&) = default;
  };

  // The variant order is part of the interface.
  using Variant = std::variant<Link, Inverse, Seq, Alt, ZeroOrMore, OneOrMore, ZeroOrOne, Repeat>;
  Variant node;

  template <class V>
    requires kIsAlternative<std::remove_cvref_t<V>, Variant>
  PathExpr(V&& v) : node(std::forward<V>(v)) {}  // NOLINT: implicit from any variant

  static PathExpr link(qn_core::Value v) { return Link{std::move(v)}; }
  static PathExpr iri(std::string_view iri) { return Link{qn_core::Value::iri(iri)}; }
  static PathExpr inverse_of(PathExpr e) { return Inverse{std::move(e)}; }
  static PathExpr seq(std::vector<PathExpr> items) { return Seq{std::move(items)}; }
  static PathExpr alt(std::vector<PathExpr> items) { return Alt{std::move(items)}; }
  static PathExpr zero_or_more(PathExpr e) { return ZeroOrMore{std::move(e)}; }
  static PathExpr one_or_more(PathExpr e) { return OneOrMore{std::move(e)}; }
  static PathExpr zero_or_one(PathExpr e) { return ZeroOrOne{std::move(e)}; }
  static PathExpr repeat(PathExpr e, std::uint32_t min, std::optional<std::uint32_t> max) {
    return Repeat{std::move(e), min, max};
  }

  template <class V>
  const V* as() const { return std::get_if<V>(&node); }
  template <class V>
  bool is() const { return std::holds_alternative<V>(node); }

  // The expression walked from the other end: the inner expression of an Inverse, otherwise
  // this expression under one Inverse. One level only: nothing is pushed into a Seq or Alt.
  PathExpr inverse() const&;
  PathExpr inverse() &&;

  friend bool operator==(const PathExpr&, const PathExpr&) = default;
};

// The search modes; the order is the mode code. The shortest modes walk; their TRAIL forms
// never walk one statement twice (a Cypher path's relationships are distinct).
enum class PathMode : std::uint8_t { Reach, Trail, AnyShortest, AllShortest, AnyShortestTrail, AllShortestTrail };

// "REACH", "TRAIL", "ANY_SHORTEST", "ALL_SHORTEST", "ANY_SHORTEST_TRAIL", "ALL_SHORTEST_TRAIL".
std::string_view mode_name(PathMode m);
// Trims Unicode white space, upper-cases ASCII and compares with the names; otherwise the
// message "unsupported path mode `" + the text as received + "`".
std::expected<PathMode, std::string> mode_from_str(std::string_view text);

}  // namespace qn_ir::path

namespace qn_ir {
using path::PathExpr;
using path::PathMode;
}  // namespace qn_ir
