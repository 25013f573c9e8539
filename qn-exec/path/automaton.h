#pragma once

// A path expression compiled into a deterministic automaton over classes of hops.
//
// Compilation runs in two stages: a Thompson construction into an NFA, then a subset
// construction into a DFA. The DFA's letters are (hop class, direction) pairs; a search walks
// pairs (node, DFA state) and asks the fetcher for the neighbours of each letter. Letter
// indices are positions in the sorted alphabet: the resolver and the searches address letters
// by them, so the alphabet order below is a contract, not a detail.
//
// Both stages are bounded (NFA states, DFA states, and the total work of the subset
// construction), because the expression comes from outside: a short text such as a repetition
// with a large bound, or alternatives around the wildcard, can otherwise cost seconds and
// gigabytes before any limit is met. Hitting a bound refuses the expression with Unsupported
// "path expression too complex"; nothing partial is returned.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qn-core/error.h"
#include "qn-core/result.h"
#include "qn-ir/path.h"

namespace qn_exec::path::automaton {

using qn_core::Result;

inline constexpr std::size_t kMaxNfaStates = 200000;
inline constexpr std::size_t kMaxDfaStates = 4096;
// Units of subset-construction work (NFA states visited in closures and steps, edges looked at,
// set elements hashed). 4096 DFA states over sets of the largest NFAs would cost ~10^9 units;
// every expression a person writes needs a tiny fraction of this bound.
inline constexpr std::uint64_t kMaxSubsetWork = 30'000'000;
// Nesting of the expression tree the builder follows recursively; deeper trees are refused
// rather than risk the stack of whatever thread runs the search.
inline constexpr std::size_t kMaxBuildDepth = 1000;

inline constexpr std::string_view kTooComplex = "path expression too complex";

// Automata up to this many states get their covering relation (`Dfa::cover`) when working it
// out takes at most kMaxCoverWork units (state pairs and moves looked at); beyond either, a
// search goes without it, which costs time but never changes an answer.
inline constexpr std::size_t kMaxCoverStates = 512;
inline constexpr std::uint64_t kMaxCoverWork = 20'000'000;

// Forward: from the statement's subject side to its object side (or from a statement to its
// part, for the virtual predicates). Backward: the other way.
enum class Dir : std::uint8_t { Forward = 0, Backward = 1 };

// The prefix of the link that steps only over the relationships among the statements of the
// predicate whose IRI follows it: the path of a typed Cypher relationship, which never meets a
// value (a transaction, or a literal unless flagged) as a node.
inline constexpr std::string_view kRelationshipOf = "urn:quarnel:sys:relationshipOf:";

// The label of an NFA atom edge. Iri keys sort first, among themselves by the bytes of the
// text; the others by variant only.
struct AtomKey {
  // Relationship: the relationships among the statements of one predicate.
  enum class Kind : std::uint8_t { Iri, Subject, Object, Predicate, AnyRelationship, Relationship };
  Kind kind = Kind::Iri;
  std::string iri;  // only for Iri and Relationship: the predicate

  // The three virtual predicates and the wildcard by their exact IRIs, the relationships of a
  // predicate by `kRelationshipOf` followed by its IRI; any other text is Iri.
  static AtomKey of_iri(std::string_view iri);

  friend bool operator==(const AtomKey&, const AtomKey&) = default;
  friend std::strong_ordering operator<=>(const AtomKey& a, const AtomKey& b);
};

// An Atom edge moves on letters of its key and direction; an Eps edge moves on nothing.
struct Edge {
  bool eps = true;
  AtomKey key;  // Atom only
  std::uint32_t target = 0;
  Dir dir = Dir::Forward;  // Atom only
};

using NfaState = std::vector<Edge>;
// An ordered set of NFA state indices (ascending, no duplicates).
using StateSet = std::vector<std::uint32_t>;

// The NFA under construction. State indices are positions in `states`.
class Builder {
 public:
  // Adds the fragment of `expr` and returns its (start, end) states.
  [[nodiscard]] Result<std::pair<std::uint32_t, std::uint32_t>> build(const qn_ir::path::PathExpr& expr,
                                                                      bool inverted);
  // Appends an empty state; refuses the state past kMaxNfaStates.
  [[nodiscard]] Result<std::uint32_t> state();
  void eps(std::uint32_t from, std::uint32_t to);
  void atom(std::uint32_t from, AtomKey key, std::uint32_t to, Dir dir);

  std::vector<NfaState> states;

 private:
  [[nodiscard]] Result<std::pair<std::uint32_t, std::uint32_t>> build_at(const qn_ir::path::PathExpr& expr,
                                                                         bool inverted, std::size_t depth);
};

struct Letter;

struct Nfa {
  std::vector<NfaState> states;
  std::uint32_t start = 0;
  std::uint32_t accept = 0;

  [[nodiscard]] static Result<Nfa> compile(const qn_ir::path::PathExpr& expr);
  // Extends `set` in place with every state reachable over Eps edges; keeps it sorted.
  static void closure(const std::vector<NfaState>& states, StateSet& set);
  // The closed set reached from the closed `set` by one hop of `letter`'s class.
  static StateSet step(const std::vector<NfaState>& states, const StateSet& set, const Letter& letter);
};

// One letter of the DFA alphabet: a class of hops in one direction. Ordered by key variant,
// then (for Iri) the text's bytes and `rel` (absent < false < true), then the direction.
struct Letter {
  enum class Kind : std::uint8_t { Iri, OtherRelationship, Subject, Object, Predicate };
  Kind kind = Kind::Iri;
  std::string iri;          // only for Iri
  std::optional<bool> rel;  // only for Iri: restricts to relationships (true) or the others
  Dir dir = Dir::Forward;

  // Whether an atom edge with this key and direction moves on this letter.
  bool moves(const AtomKey& key, Dir edge_dir) const;

  friend bool operator==(const Letter&, const Letter&) = default;
  friend std::strong_ordering operator<=>(const Letter& a, const Letter& b);
};

// The compiled automaton. Start state 0. Immutable once built and shared read-only between
// concurrent searches.
struct Dfa {
  using Trans = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // (letter, target), by letter

  std::vector<Letter> letters;
  std::vector<Trans> trans;
  std::vector<bool> accept;
  // cover[a * size() + b]: every hop sequence accepted from state b is accepted from state a.
  // A walk that already stood on a node in state a, fewer hops from the start, makes every
  // walk that stands there later in state b longer than needed: shortest searches skip it.
  // Holds only pairs of distinct states; empty when no state covers another or the automaton
  // is too large to work it out (every state still covers itself).
  std::vector<bool> cover;

  [[nodiscard]] static Result<Dfa> compile(const qn_ir::path::PathExpr& expr);
  [[nodiscard]] static Result<Dfa> from_nfa(const Nfa& nfa);

  std::size_t size() const { return trans.size(); }
  bool covers(std::uint32_t a, std::uint32_t b) const { return a == b || (!cover.empty() && cover[a * size() + b]); }
};

// The sorted alphabet of an NFA's atom edges.
std::vector<Letter> alphabet(const std::vector<NfaState>& states);

}  // namespace qn_exec::path::automaton
