#pragma once

// The letters of a compiled automaton bound to term identifiers, once per search. A letter
// whose IRI was never interned can match nothing and becomes Missing; the fetcher then runs
// no statement for it.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "qn-core/exec.h"
#include "qn-core/id.h"
#include "qn-exec/path/automaton.h"
#include "qn-exec/path/row.h"

namespace qn_exec::path::resolve {

using automaton::Dir;
using qn_core::ObjectId;
using qn_core::Result;

struct RLetter {
  // The IRI is not in the term dictionary: no statement can match.
  struct Missing {};
  // Statements with this predicate; `rel` true keeps only relationships, false only the others.
  struct Id {
    ObjectId p;
    std::optional<bool> rel;
  };
  // Relationship statements whose predicate is none of `excluded` (ascending, unique).
  struct Other {
    std::vector<std::int64_t> excluded;
  };
  // The virtual predicates between a statement and its parts.
  struct Virtual {
    row::HopKind kind;
  };

  std::variant<Missing, Id, Other, Virtual> v;
  Dir dir = Dir::Forward;
};

using Resolved = std::vector<RLetter>;

// One RLetter per letter, in the automaton's letter order. Looks IRIs up without interning;
// an error of a lookup comes back unchanged.
[[nodiscard]] Result<Resolved> resolve(qn_core::Executor& exec, std::span<const automaton::Letter> letters);

}  // namespace qn_exec::path::resolve
