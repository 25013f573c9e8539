#pragma once

// Value domains: what a cell of a generated statement's column holds, so that the result
// decoder knows how to read it. The SQL generator chooses one for every column it writes.

#include <cstdint>
#include <variant>

#include "qn-ir/box.h"

namespace qn_exec::plan::analyze {

// The kind of a natively stored or computed SQL value; the numbering is the kind code.
enum class NativeKind : std::uint8_t {
  Int = 0,  // an integer, or the real SQLite makes of one computed past 64 bits (a double)
  Double = 1,
  Str = 2,
  Bool = 3,
  Iri = 4,
  Literal = 5,  // a boxed literal text: lexical form, U+0001, datatype IRI or "@" and language
  Lit = Literal,
  Any = 6,
  // A stored term or a computed value of any kind other than a boxed literal: where two sides
  // bind one variable from different domains (see udf_fn::MixedForm for its cells).
  Mixed = 7,
};

struct Dom {
  // An integer object identifier of a stored or synthetic term.
  struct Term {
    friend bool operator==(const Term&, const Term&) = default;
  };
  struct Native {
    NativeKind kind;
    friend bool operator==(const Native&, const Native&) = default;
  };
  // A JSON array text whose elements decode by the element domain.
  struct List {
    qn_ir::Box<Dom> element;
    friend bool operator==(const List&, const List&) = default;
  };
  // One object identifier, or a JSON array text of them.
  struct TermOrList {
    friend bool operator==(const TermOrList&, const TermOrList&) = default;
  };
  // The path_json of qn_path; `reversed` when the search ran from the pattern's end.
  struct Path {
    bool reversed = false;
    friend bool operator==(const Path&, const Path&) = default;
  };

  // The variant order is the domain's tag.
  using Variant = std::variant<Term, Native, List, TermOrList, Path>;
  Variant node = Term{};

  Dom() = default;
  template <class V>
    requires qn_ir::kIsAlternative<std::remove_cvref_t<V>, Variant>
  Dom(V&& v) : node(std::forward<V>(v)) {}  // NOLINT: implicit from any variant

  static Dom term() { return Term{}; }
  static Dom native(NativeKind k) { return Native{k}; }
  static Dom list(Dom element) { return List{std::move(element)}; }
  static Dom term_or_list() { return TermOrList{}; }
  static Dom path(bool reversed) { return Path{reversed}; }

  template <class V>
  const V* as() const { return std::get_if<V>(&node); }

  friend bool operator==(const Dom&, const Dom&) = default;
};

}  // namespace qn_exec::plan::analyze
