/*
 * Compiles a path expression into an NFA of epsilon and atom edges, then into a DFA by subset
 * construction over an alphabet of letters derived from the atoms. `Builder::build_at` makes an
 * (entry, exit) fragment for each node, and `alphabet` turns the distinct atom keys and directions
 * into sorted letters. `Dfa::from_nfa` precomputes each state's letter moves, closes sets with a
 * reusable mark buffer and numbers new sets in discovery order. NFA states, DFA states, build
 * depth and subset work are each capped, and all fail as Unsupported with one message. `covering`
 * then computes which DFA states cover which.
 */
#include "qn-exec/path/automaton.h"

#include <algorithm>
#include <unordered_map>

namespace qn_exec::path::automaton {
namespace {

using qn_core::fail;

// Reserved IRIs that of_iri turns into keyword kinds with no text; any other IRI keeps its text.
constexpr std::string_view kSysSubject = "urn:quarnel:sys:subject";
constexpr std::string_view kSysObject = "urn:quarnel:sys:object";
constexpr std::string_view kSysPredicate = "urn:quarnel:sys:predicate";
constexpr std::string_view kSysAnyRelationship = "urn:quarnel:sys:anyRelationship";

qn_core::Error too_complex() { return qn_core::error::Unsupported{std::string(kTooComplex)}; }

// Sets that reach the hash are sorted and unique, so equal sets hash equally. Each element is
// folded in by xor then multiply, and the final shift mixes the high bits into the low ones.
struct SetHash {
  std::size_t operator()(const StateSet& s) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint32_t v : s) {
      h ^= v;
      h *= 0x100000001b3ULL;
    }
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Counts subset-construction work against kMaxSubsetWork.
class Work {
 public:
  // The count keeps growing past the limit, so once add fails every later call fails too.
  [[nodiscard]] bool add(std::uint64_t units) {
    used_ += units;
    return used_ <= kMaxSubsetWork;
  }

 private:
  std::uint64_t used_ = 0;
};

// Epsilon closure with a reusable mark buffer (one entry per NFA state), so a DFA state costs
// the size of its set rather than the size of the NFA.
class Closer {
 public:
  // mark_ is all zero between calls, because each close clears exactly the marks it set, on either
  // path below.
  explicit Closer(const std::vector<NfaState>& states) : states_(states), mark_(states.size(), 0) {}

  // `set` need not be sorted or unique on entry; it is closed, sorted and unique on return.
  [[nodiscard]] bool close(StateSet& set, Work& work) {
    // The marks drop duplicates in `set` on entry; each state popped is charged one unit plus its
    // edge count.
    stack_.clear();
    StateSet out;
    for (std::uint32_t s : set)
      if (!mark_[s]) {
        mark_[s] = 1;
        out.push_back(s);
        stack_.push_back(s);
      }
    while (!stack_.empty()) {
      std::uint32_t s = stack_.back();
      stack_.pop_back();
      if (!work.add(1 + states_[s].size())) return false;
      for (const Edge& e : states_[s])
        if (e.eps && !mark_[e.target]) {
          mark_[e.target] = 1;
          out.push_back(e.target);
          stack_.push_back(e.target);
        }
    }
    // A large set is read back in order from the marks (a linear scan of bytes) instead of
    // being sorted; a small one is sorted.
    if (out.size() * 16 >= mark_.size()) {
      // Example: with 160 NFA states, a closed set of 10 or more is read back by scanning all 160
      // marks, charged 10 units. A set of 9 is sorted instead, charged 72 units.
      if (!work.add(mark_.size() / 16)) return false;
      out.clear();
      for (std::size_t s = 0; s < mark_.size(); ++s)
        if (mark_[s]) {
          mark_[s] = 0;
          out.push_back(static_cast<std::uint32_t>(s));
        }
    } else {
      for (std::uint32_t s : out) mark_[s] = 0;
      if (!work.add(out.size() * 8)) return false;
      std::sort(out.begin(), out.end());
    }
    set = std::move(out);
    return true;
  }

 private:
  const std::vector<NfaState>& states_;
  std::vector<char> mark_;
  std::vector<std::uint32_t> stack_;
};

// The letters an atom edge moves on, as ascending letter indices.
[[nodiscard]] bool letters_of(const std::vector<Letter>& letters, const Edge& e, std::vector<std::uint32_t>& out,
                              Work& work) {
  out.clear();
  auto push_range = [&](auto lo, auto hi) {
    for (auto it = lo; it != hi; ++it)
      if (it->moves(e.key, e.dir)) out.push_back(static_cast<std::uint32_t>(it - letters.begin()));
  };
  // Only an Iri key is found by binary search. Every other key is tested against each letter,
  // since an AnyRelationship key moves on letters of many texts.
  if (e.key.kind == AtomKey::Kind::Iri) {
    // Iri letters of one text are contiguous in the sorted alphabet.
    auto lo = std::lower_bound(letters.begin(), letters.end(), e.key.iri, [](const Letter& l, const std::string& t) {
      return l.kind == Letter::Kind::Iri && l.iri < t;
    });
    auto hi = lo;
    while (hi != letters.end() && hi->kind == Letter::Kind::Iri && hi->iri == e.key.iri) ++hi;
    push_range(lo, hi);
    // The cost is the letters examined: one plus the width of the range here, or one plus the
    // alphabet size for the linear scan below.
    return work.add(1 + static_cast<std::uint64_t>(hi - lo));
  }
  push_range(letters.begin(), letters.end());
  return work.add(1 + letters.size());
}

// The covering relation of `dfa` as `Dfa::cover` holds it: the greatest relation in which a
// covers b when nothing is accepted from b, or when b accepting means a accepts and every move
// of b to a state from which something is accepted has a move of a on the same letter to a
// state that covers (or is) that one. Pairs that break the rule outright are struck first;
// each struck pair then strikes the pairs that move to it on one letter, once.
std::vector<bool> covering(const Dfa& dfa) {
  const std::size_t n = dfa.size();
  const std::size_t n_letters = dfa.letters.size();
  // With fewer than two states there is no pair to cover, and beyond kMaxCoverStates the n*n
  // matrix is not built. An empty result means no state covers another.
  if (n < 2 || n > kMaxCoverStates) return {};
  // back[letter * n + s]: the states that move to s on the letter.
  std::vector<std::vector<std::uint32_t>> back(n_letters * n);
  for (std::size_t s = 0; s < n; ++s)
    for (auto [letter, target] : dfa.trans[s]) back[letter * n + target].push_back(static_cast<std::uint32_t>(s));
  // live[s]: some accepting state is reachable from s.
  std::vector<bool> live(dfa.accept.begin(), dfa.accept.end());
  std::vector<std::uint32_t> stack;
  // Live states are found backwards from the accepting ones through `back`; each is pushed once.
  for (std::size_t s = 0; s < n; ++s)
    if (live[s]) stack.push_back(static_cast<std::uint32_t>(s));
  while (!stack.empty()) {
    std::uint32_t s = stack.back();
    stack.pop_back();
    for (std::size_t l = 0; l < n_letters; ++l)
      for (std::uint32_t p : back[l * n + s])
        if (!live[p]) {
          live[p] = true;
          stack.push_back(p);
        }
  }
  // The move of `s` on `letter`, if any; each list ascends by letter.
  auto move = [&](std::size_t s, std::uint32_t letter) -> std::optional<std::uint32_t> {
    const auto& t = dfa.trans[s];
    // The binary search relies on from_nfa emitting each state's moves in ascending letter order.
    auto it = std::lower_bound(t.begin(), t.end(), letter, [](const auto& m, std::uint32_t l) { return m.first < l; });
    if (it == t.end() || it->first != letter) return std::nullopt;
    return it->second;
  };
  std::uint64_t work = 0;
  // cov[a * n + b] is true while a covers b; every pair starts covered and can only be struck.
  std::vector<bool> cov(n * n, true);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> struck;
  // Example: states 0 and 2 each move on x to the accepting state 1, and 0 also moves on y to 1.
  // Then 0 covers 2, 2 does not cover 0 (it has no y move), and 1 covers neither (it has no x
  // move).
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = 0; b < n; ++b) {
      // A dead b is covered by every a and is never struck; the diagonal is skipped here and
      // cleared at the end.
      if (a == b || !live[b]) continue;
      // First test: a must itself be live and must accept wherever b accepts. Then each move of b
      // into a live state needs a move of a on the same letter, whatever that move's target.
      bool keep = live[a] && (!dfa.accept[b] || dfa.accept[a]);
      for (auto it = dfa.trans[b].begin(); keep && it != dfa.trans[b].end(); ++it)
        keep = !live[it->second] || move(a, it->first);
      // This pass is counted but only checked against kMaxCoverWork after propagation.
      work += 1 + dfa.trans[b].size();
      if (keep) continue;
      cov[a * n + b] = false;
      struck.emplace_back(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
    }
  // Propagation: the DFA is deterministic, so predecessors a and b of a struck pair on one letter
  // move to exactly that pair, and (a, b) fails too. Example: if (0, 2) is struck, and on letter x
  // state 3 moves to 0 and state 4 moves to 2, then (3, 4) is struck.
  while (!struck.empty()) {
    auto [to_a, to_b] = struck.back();
    struck.pop_back();
    if (!live[to_b]) continue;
    for (std::size_t l = 0; l < n_letters; ++l)
      for (std::uint32_t b : back[l * n + to_b])
        for (std::uint32_t a : back[l * n + to_a]) {
          if (++work > kMaxCoverWork) return {};
          // Each pair is struck and queued at most once, which bounds the loop.
          if (!cov[a * n + b]) continue;
          cov[a * n + b] = false;
          struck.emplace_back(a, b);
        }
  }
  if (work > kMaxCoverWork) return {};
  bool any = false;
  // The diagonal is cleared so only distinct pairs remain; a matrix with no true entry is returned
  // as empty.
  for (std::size_t s = 0; s < n; ++s) cov[s * n + s] = false;
  for (std::size_t k = 0; k < n * n && !any; ++k) any = cov[k];
  if (!any) return {};
  return cov;
}

}  // namespace

// The exact reserved names are tested before the prefix. A prefixed IRI becomes a Relationship key
// holding only the text after kRelationshipOf.
AtomKey AtomKey::of_iri(std::string_view iri) {
  if (iri == kSysSubject) return {Kind::Subject, {}};
  if (iri == kSysObject) return {Kind::Object, {}};
  if (iri == kSysPredicate) return {Kind::Predicate, {}};
  if (iri == kSysAnyRelationship) return {Kind::AnyRelationship, {}};
  if (iri.starts_with(kRelationshipOf)) return {Kind::Relationship, std::string(iri.substr(kRelationshipOf.size()))};
  return {Kind::Iri, std::string(iri)};
}

std::strong_ordering operator<=>(const AtomKey& a, const AtomKey& b) {
  if (auto c = a.kind <=> b.kind; c != 0) return c;
  // Keyword kinds carry no text, so keys of one such kind are equal whatever their text field
  // holds.
  if (a.kind != AtomKey::Kind::Iri && a.kind != AtomKey::Kind::Relationship) return std::strong_ordering::equal;
  return a.iri.compare(b.iri) <=> 0;
}

// A letter never moves on an edge of the other direction. An Iri key moves on every letter of its
// text, with or without rel. Relationship and AnyRelationship keys move only on letters whose rel
// is true, and AnyRelationship also on the OtherRelationship letter.
bool Letter::moves(const AtomKey& key, Dir edge_dir) const {
  if (edge_dir != dir) return false;
  switch (kind) {
    case Kind::Iri:
      if (key.kind == AtomKey::Kind::Iri) return key.iri == iri;
      if (key.kind == AtomKey::Kind::Relationship) return rel == true && key.iri == iri;
      return rel == true && key.kind == AtomKey::Kind::AnyRelationship;
    case Kind::OtherRelationship: return key.kind == AtomKey::Kind::AnyRelationship;
    case Kind::Subject: return key.kind == AtomKey::Kind::Subject;
    case Kind::Object: return key.kind == AtomKey::Kind::Object;
    case Kind::Predicate: return key.kind == AtomKey::Kind::Predicate;
  }
  return false;
}

// Letters order by kind first. Iri letters then order by text and rel (an empty rel before false,
// false before true). Direction decides last. Keeping one text's Iri letters adjacent is what
// letters_of relies on.
std::strong_ordering operator<=>(const Letter& a, const Letter& b) {
  if (auto c = a.kind <=> b.kind; c != 0) return c;
  if (a.kind == Letter::Kind::Iri) {
    if (auto c = a.iri.compare(b.iri) <=> 0; c != 0) return c;
    if (auto c = a.rel <=> b.rel; c != 0) return c;
  }
  return a.dir <=> b.dir;
}

Result<std::uint32_t> Builder::state() {
  // Fails once kMaxNfaStates states exist; otherwise returns the new state's index.
  if (states.size() >= kMaxNfaStates) return fail(too_complex());
  states.emplace_back();
  return static_cast<std::uint32_t>(states.size() - 1);
}

// Epsilon edges carry an empty key and a Forward direction, and nothing reads either for them.
void Builder::eps(std::uint32_t from, std::uint32_t to) { states[from].push_back(Edge{true, {}, to, Dir::Forward}); }

void Builder::atom(std::uint32_t from, AtomKey key, std::uint32_t to, Dir dir) {
  states[from].push_back(Edge{false, std::move(key), to, dir});
}

// Unlike Closer, this has no work limit and allocates an NFA-sized mark buffer on each call.
// States already in `set` are kept as given, new ones are appended, and the whole is sorted.
void Nfa::closure(const std::vector<NfaState>& states, StateSet& set) {
  std::vector<std::uint32_t> stack(set.begin(), set.end());
  std::vector<char> in(states.size(), 0);
  for (std::uint32_t s : set) in[s] = 1;
  while (!stack.empty()) {
    std::uint32_t s = stack.back();
    stack.pop_back();
    for (const Edge& e : states[s])
      if (e.eps && !in[e.target]) {
        in[e.target] = 1;
        set.push_back(e.target);
        stack.push_back(e.target);
      }
  }
  std::sort(set.begin(), set.end());
}

// One move computed directly on the NFA: the targets of atom edges that `letter` moves on,
// deduplicated, then closed.
StateSet Nfa::step(const std::vector<NfaState>& states, const StateSet& set, const Letter& letter) {
  StateSet next;
  for (std::uint32_t s : set)
    for (const Edge& e : states[s])
      if (!e.eps && letter.moves(e.key, e.dir)) next.push_back(e.target);
  std::sort(next.begin(), next.end());
  next.erase(std::unique(next.begin(), next.end()), next.end());
  closure(states, next);
  return next;
}

// Letters are derived from the distinct (key, direction) pairs of all atom edges.
std::vector<Letter> alphabet(const std::vector<NfaState>& states) {
  std::vector<std::pair<AtomKey, Dir>> pairs;
  for (const NfaState& st : states)
    for (const Edge& e : st)
      if (!e.eps) pairs.emplace_back(e.key, e.dir);
  std::stable_sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  // When no key is a Relationship or AnyRelationship key, Iri letters carry no rel value and an
  // Iri key yields one letter. Otherwise each Iri text splits into a rel and a non-rel letter, so
  // relationship keys can move on one without the other.
  bool any_rel = std::any_of(pairs.begin(), pairs.end(), [](const auto& p) {
    return p.first.kind == AtomKey::Kind::AnyRelationship || p.first.kind == AtomKey::Kind::Relationship;
  });

  std::vector<Letter> letters;
  // The pairs are distinct and map to distinct letters, so no candidate repeats one already
  // taken; the unique() after sorting only guards that reasoning.
  auto add = [&](Letter l) { letters.push_back(std::move(l)); };
  for (const auto& [key, dir] : pairs) {
    switch (key.kind) {
      case AtomKey::Kind::Iri:
        if (any_rel) {
          add({Letter::Kind::Iri, key.iri, true, dir});
          add({Letter::Kind::Iri, key.iri, false, dir});
        } else {
          add({Letter::Kind::Iri, key.iri, std::nullopt, dir});
        }
        break;
      case AtomKey::Kind::Subject: add({Letter::Kind::Subject, {}, std::nullopt, dir}); break;
      case AtomKey::Kind::Object: add({Letter::Kind::Object, {}, std::nullopt, dir}); break;
      case AtomKey::Kind::Predicate: add({Letter::Kind::Predicate, {}, std::nullopt, dir}); break;
      // An AnyRelationship key adds the OtherRelationship letter, which no other key moves on.
      case AtomKey::Kind::AnyRelationship: add({Letter::Kind::OtherRelationship, {}, std::nullopt, dir}); break;
      case AtomKey::Kind::Relationship: add({Letter::Kind::Iri, key.iri, true, dir}); break;
    }
  }
  // Sorting puts the Iri letters of one text side by side for letters_of. unique drops a letter
  // made by both an Iri key and a Relationship key of the same text and direction.
  std::stable_sort(letters.begin(), letters.end());
  letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
  return letters;
}

// Subset construction: DFA state i is the i-th set found, and its transitions are built when the
// loop reaches it, so `trans` stays aligned with `sets`.
Result<Dfa> Dfa::from_nfa(const Nfa& nfa) {
  Work work;
  Dfa dfa;
  dfa.letters = alphabet(nfa.states);

  // Per NFA state, the (letter, target) moves of its atom edges; computed once so the subset
  // construction never matches keys again.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> moves(nfa.states.size());
  std::vector<std::uint32_t> scratch;
  for (std::size_t s = 0; s < nfa.states.size(); ++s)
    for (const Edge& e : nfa.states[s]) {
      if (e.eps) continue;
      if (!letters_of(dfa.letters, e, scratch, work)) return fail(too_complex());
      for (std::uint32_t l : scratch) moves[s].emplace_back(l, e.target);
    }

  Closer closer(nfa.states);
  std::vector<StateSet> sets;
  // Sets are stored once, in `sets`; the map keys them by hash and compares against `sets`.
  std::unordered_multimap<std::size_t, std::uint32_t> ids;
  auto find_id = [&](const StateSet& set, std::size_t h) -> std::optional<std::uint32_t> {
    auto [lo, hi] = ids.equal_range(h);
    for (auto it = lo; it != hi; ++it)
      if (sets[it->second] == set) return it->second;
    return std::nullopt;
  };
  // DFA state 0 is the closure of the NFA start state.
  StateSet first{nfa.start};
  if (!closer.close(first, work)) return fail(too_complex());
  ids.emplace(SetHash{}(first), 0);
  sets.push_back(std::move(first));

  // One bucket per letter, reused across sets; `touched` records which buckets the current set
  // filled.
  std::vector<StateSet> next(dfa.letters.size());
  std::vector<std::uint32_t> touched;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    touched.clear();
    for (std::uint32_t s : sets[i]) {
      if (!work.add(1 + moves[s].size())) return fail(too_complex());
      for (auto [l, target] : moves[s]) {
        // A bucket is empty exactly when its letter is not yet touched for this set, since each
        // bucket is cleared after use.
        if (next[l].empty()) touched.push_back(l);
        next[l].push_back(target);
      }
    }
    // Sorting the touched letters gives each transition list ascending letter order, which
    // covering's binary search needs. A letter that no state of the set moves on gets no entry, so
    // no dead state is made.
    std::sort(touched.begin(), touched.end());
    Trans trans;
    for (std::uint32_t l : touched) {
      StateSet set = std::move(next[l]);
      next[l].clear();
      if (!closer.close(set, work) || !work.add(set.size())) return fail(too_complex());
      std::size_t h = SetHash{}(set);
      if (auto found = find_id(set, h)) {
        trans.emplace_back(l, *found);
        continue;
      }
      // Only a set not seen before counts against kMaxDfaStates.
      if (sets.size() >= kMaxDfaStates) return fail(too_complex());
      auto id = static_cast<std::uint32_t>(sets.size());
      ids.emplace(h, id);
      sets.push_back(std::move(set));
      trans.emplace_back(l, id);
    }
    dfa.trans.push_back(std::move(trans));
  }
  dfa.accept.reserve(sets.size());
  // A DFA state accepts when its sorted set contains the NFA's single accept state.
  for (const StateSet& set : sets) dfa.accept.push_back(std::binary_search(set.begin(), set.end(), nfa.accept));
  // covering runs last because it reads `accept` and all of `trans`.
  dfa.cover = covering(dfa);
  return dfa;
}

}  // namespace qn_exec::path::automaton

namespace qn_exec::path::automaton {

using qn_ir::path::PathExpr;
using Frag = std::pair<std::uint32_t, std::uint32_t>;

// Starts the build at depth 0, with `inverted` as given.
Result<Frag> Builder::build(const PathExpr& expr, bool inverted) { return build_at(expr, inverted, 0); }

Result<Frag> Builder::build_at(const PathExpr& expr, bool inverted, std::size_t depth) {
  // Each nesting level adds one to the depth, so an expression nested past kMaxBuildDepth fails as
  // too complex instead of recursing further.
  if (depth > kMaxBuildDepth) return qn_core::fail(qn_core::error::Unsupported{std::string(kTooComplex)});
  const std::size_t d = depth + 1;
  return std::visit(
      [&](const auto& node) -> Result<Frag> {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, PathExpr::Inverse>) {
          // Inversion makes no state of its own. It is pushed down, flipping atom directions and
          // the order of sequences, so Inverse(Seq(a, b)) builds as b then a, both Backward. A
          // double inverse cancels.
          return build_at(*node.inner, !inverted, d);
        } else if constexpr (std::is_same_v<T, PathExpr::Link>) {
          const auto* iri = node.value.template as<qn_core::value::Iri>();
          // A non-IRI link value is matched by its lexical text as a plain Iri key.
          AtomKey key = iri ? AtomKey::of_iri(iri->iri) : AtomKey{AtomKey::Kind::Iri, node.value.lexical()};
          QN_TRY_ASSIGN(std::uint32_t s, state());
          QN_TRY_ASSIGN(std::uint32_t e, state());
          atom(s, std::move(key), e, inverted ? Dir::Backward : Dir::Forward);
          return Frag{s, e};
        } else if constexpr (std::is_same_v<T, PathExpr::Seq>) {
          // The empty sequence is one state that is both entry and exit, so it matches only the
          // empty path.
          if (node.items.empty()) {
            QN_TRY_ASSIGN(std::uint32_t s, state());
            return Frag{s, s};
          }
          const std::size_t n = node.items.size();
          std::optional<Frag> whole;
          for (std::size_t k = 0; k < n; ++k) {
            // Fragments are chained exit to entry with epsilon edges.
            const PathExpr& item = node.items[inverted ? n - 1 - k : k];
            QN_TRY_ASSIGN(Frag f, build_at(item, inverted, d));
            if (whole) {
              eps(whole->second, f.first);
              whole->second = f.second;
            } else {
              whole = f;
            }
          }
          return *whole;
        } else if constexpr (std::is_same_v<T, PathExpr::Alt>) {
          // Entry and exit are fresh states joined through each alternative. With no alternatives
          // nothing leads from entry to exit, so the empty Alt matches nothing, as ast::nullable
          // says.
          QN_TRY_ASSIGN(std::uint32_t s, state());
          QN_TRY_ASSIGN(std::uint32_t e, state());
          for (const PathExpr& item : node.items) {
            QN_TRY_ASSIGN(Frag f, build_at(item, inverted, d));
            eps(s, f.first);
            eps(f.second, e);
          }
          return Frag{s, e};
        } else if constexpr (std::is_same_v<T, PathExpr::ZeroOrMore> || std::is_same_v<T, PathExpr::OneOrMore> ||
                             std::is_same_v<T, PathExpr::ZeroOrOne>) {
          QN_TRY_ASSIGN(std::uint32_t s, state());
          QN_TRY_ASSIGN(std::uint32_t e, state());
          QN_TRY_ASSIGN(Frag f, build_at(*node.inner, inverted, d));
          eps(s, f.first);
          // Zero-or-more and zero-or-one may skip the operand; zero-or-more and one-or-more loop
          // from its exit back to its entry.
          if constexpr (!std::is_same_v<T, PathExpr::OneOrMore>) eps(s, e);
          if constexpr (!std::is_same_v<T, PathExpr::ZeroOrOne>) eps(f.second, f.first);
          eps(f.second, e);
          return Frag{s, e};
        } else {
          static_assert(std::is_same_v<T, PathExpr::Repeat>);
          QN_TRY_ASSIGN(std::uint32_t start, state());
          std::uint32_t cur = start;
          // The `min` mandatory copies come first, each a separate build of the operand, so the
          // NFA grows with the bounds and kMaxNfaStates limits them.
          for (std::uint32_t i = 0; i < node.min; ++i) {
            QN_TRY_ASSIGN(Frag f, build_at(*node.inner, inverted, d));
            eps(cur, f.first);
            cur = f.second;
          }
          if (node.max) {
            QN_TRY_ASSIGN(std::uint32_t fin, state());
            // Example for min 1 and max 3: one copy, then two optional copies each preceded by an
            // exit to `fin`, and a last exit after the third. This accepts one, two or three
            // copies; with min equal to max the loop adds nothing.
            for (std::uint32_t i = node.min; i < *node.max; ++i) {
              eps(cur, fin);
              QN_TRY_ASSIGN(Frag f, build_at(*node.inner, inverted, d));
              eps(cur, f.first);
              cur = f.second;
            }
            eps(cur, fin);
            return Frag{start, fin};
          }
          // With no maximum, the mandatory copies are followed by a zero-or-more loop over one
          // more copy, through entry `v` and exit `m`.
          QN_TRY_ASSIGN(std::uint32_t v, state());
          QN_TRY_ASSIGN(std::uint32_t m, state());
          QN_TRY_ASSIGN(Frag f, build_at(*node.inner, inverted, d));
          eps(v, f.first);
          eps(v, m);
          eps(f.second, f.first);
          eps(f.second, m);
          eps(cur, v);
          return Frag{start, m};
        }
      },
      expr.node);
}

Result<Nfa> Nfa::compile(const PathExpr& expr) {
  Builder b;
  QN_TRY_ASSIGN(Frag f, b.build(expr, false));
  // The NFA's start state and its single accept state are the entry and exit of the whole
  // fragment.
  return Nfa{std::move(b.states), f.first, f.second};
}

Result<Dfa> Dfa::compile(const PathExpr& expr) {
  QN_TRY_ASSIGN(Nfa nfa, Nfa::compile(expr));
  return from_nfa(nfa);
}

}  // namespace qn_exec::path::automaton
