#pragma once

// A small in-memory graph for path tests: statements (eid, s, p, o) over node, statement and
// predicate identifiers, served to the searches through the EdgeSource interface, and helpers
// that compile a path text, run a search and print its rows compactly.

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "qn-core/id.h"
#include "qn-exec/path/automaton.h"
#include "qn-exec/path/fetch.h"
#include "qn-exec/path/search/search.h"
#include "qn-exec/path/syntax.h"

namespace path_test {

using qn_core::ObjectId;
using qn_core::Tag;
namespace automaton = qn_exec::path::automaton;
namespace fetch = qn_exec::path::fetch;
namespace resolve = qn_exec::path::resolve;
namespace row = qn_exec::path::row;
namespace search = qn_exec::path::search;

inline ObjectId node(std::uint64_t n) { return ObjectId::make(Tag::NODE, n); }
inline ObjectId stmt(std::uint64_t n) { return ObjectId::make(Tag::STMT, n); }

// Path texts in tests name predicates by full IRIs, so the vocabulary is never needed.
class NoVocab final : public qn_exec::path::syntax::VocabSource {
 public:
  qn_core::Result<const qn_exec::path::syntax::NameResolver*> vocab() override {
    return qn_core::fail(qn_core::error::Unsupported{"no vocabulary in this test"});
  }
};

inline automaton::Dfa dfa_of(std::string_view text) {
  NoVocab nv;
  auto e = qn_exec::path::syntax::parse(text, nv);
  if (!e) throw std::runtime_error(e.error().message());
  auto d = automaton::Dfa::compile(*e);
  if (!d) throw std::runtime_error(d.error().message());
  return std::move(*d);
}

struct Triple {
  ObjectId eid, s, p, o;
};

class MemGraph final : public fetch::EdgeSource {
 public:
  // Predicates are IRIs numbered in order of first use; `rel_false` ones never count as
  // relationships.
  ObjectId pred(const std::string& iri) {
    auto [it, fresh] = preds_.try_emplace(iri, ObjectId::make(Tag::IRI, preds_.size() + 1));
    return it->second;
  }
  // Asserts (s, p, o) between nodes and returns the statement's number.
  std::uint64_t add(std::uint64_t s, const std::string& p, std::uint64_t o) { return add_ids(node(s), pred(p), node(o)); }
  std::uint64_t add_ids(ObjectId s, ObjectId p, ObjectId o) {
    triples_.push_back({stmt(triples_.size() + 1), s, p, o});
    return triples_.size();
  }

  resolve::Resolved resolve(const automaton::Dfa& dfa) {
    resolve::Resolved out;
    for (const auto& l : dfa.letters) {
      resolve::RLetter r;
      r.dir = l.dir;
      switch (l.kind) {
        case automaton::Letter::Kind::Iri:
          if (auto it = preds_.find(l.iri); it != preds_.end()) r.v = resolve::RLetter::Id{it->second, l.rel};
          else r.v = resolve::RLetter::Missing{};
          break;
        case automaton::Letter::Kind::OtherRelationship: {
          std::vector<std::int64_t> ex;
          for (const auto& o : dfa.letters)
            if (o.kind == automaton::Letter::Kind::Iri && o.dir == l.dir)
              if (auto it = preds_.find(o.iri); it != preds_.end()) ex.push_back(it->second.as_i64());
          std::sort(ex.begin(), ex.end());
          ex.erase(std::unique(ex.begin(), ex.end()), ex.end());
          r.v = resolve::RLetter::Other{ex};
          break;
        }
        case automaton::Letter::Kind::Subject: r.v = resolve::RLetter::Virtual{row::HopKind::Subject}; break;
        case automaton::Letter::Kind::Object: r.v = resolve::RLetter::Virtual{row::HopKind::Object}; break;
        case automaton::Letter::Kind::Predicate: r.v = resolve::RLetter::Virtual{row::HopKind::Predicate}; break;
      }
      out.push_back(r);
    }
    return out;
  }

  qn_core::Result<fetch::NbMap> fetch(const resolve::RLetter& letter, std::span<const ObjectId> frontier) override {
    ++fetches;
    fetch::NbMap m;
    const bool fwd = letter.dir == automaton::Dir::Forward;
    for (ObjectId n : frontier)
      for (const Triple& t : triples_) {
        if (const auto* id = std::get_if<resolve::RLetter::Id>(&letter.v)) {
          if (t.p != id->p || (fwd ? t.s : t.o) != n) continue;
          if (id->rel && *id->rel != is_rel(t)) continue;
          m.add({n, t.eid, fwd ? t.o : t.s, t.p.as_i64(), row::HopKind::Stored, letter.dir});
        } else if (const auto* other = std::get_if<resolve::RLetter::Other>(&letter.v)) {
          if ((fwd ? t.s : t.o) != n || !is_rel(t)) continue;
          if (std::binary_search(other->excluded.begin(), other->excluded.end(), t.p.as_i64())) continue;
          m.add({n, t.eid, fwd ? t.o : t.s, t.p.as_i64(), row::HopKind::Stored, letter.dir});
        } else if (const auto* virt = std::get_if<resolve::RLetter::Virtual>(&letter.v)) {
          ObjectId part = virt->kind == row::HopKind::Subject ? t.s : virt->kind == row::HopKind::Object ? t.o : t.p;
          std::int64_t vp = row::virtual_pred_id(virt->kind);
          if (fwd && t.eid == n) m.add({n, t.eid, part, vp, virt->kind, letter.dir});
          if (!fwd && part == n) m.add({n, t.eid, t.eid, vp, virt->kind, letter.dir});
        }
      }
    m.finish();
    return m;
  }

  int fetches = 0;
  std::vector<ObjectId> not_rel;  // predicates flagged as not relationships

 private:
  bool is_rel(const Triple& t) const {
    if (std::find(not_rel.begin(), not_rel.end(), t.p) != not_rel.end()) return false;
    return t.o.tag_bits() <= 4;
  }
  std::map<std::string, ObjectId> preds_;
  std::vector<Triple> triples_;
};

// "1>2>3" style text of a row: nodes by their payload, each hop as -eN-> (forward) or <-eN-
// (backward), virtual hops as -s/-o/-p with the statement number. Without a path: "end@hops".
inline std::string show(const row::PathRow& r) {
  auto name = [](ObjectId id) {
    if (id.has_tag(Tag::STMT)) return fmt::format("e{}", id.payload());
    if (id.has_tag(Tag::IRI)) return fmt::format("p{}", id.payload());
    return fmt::format("{}", id.payload());
  };
  if (!r.path) return fmt::format("{}@{}", name(r.end), r.hops);
  std::string out = name(r.path->nodes[0]);
  for (std::size_t i = 0; i < r.path->edges.size(); ++i) {
    const row::Hop& h = r.path->edges[i];
    static constexpr const char* kinds[] = {"", "s", "o", "p"};
    std::string label = fmt::format("e{}{}", h.eid.payload(), kinds[static_cast<int>(h.kind)]);
    out += h.dir == automaton::Dir::Forward ? "-" + label + "->" : "<-" + label + "-";
    out += name(r.path->nodes[i + 1]);
  }
  return out;
}

struct Run {
  std::optional<std::uint64_t> end;
  std::optional<std::uint32_t> max_hops;
  bool capped = false;  // max_hops is a cap: a search it cuts short fails
  std::uint64_t budget = 1000000;
  std::size_t stop_after = SIZE_MAX;  // the sink answers stop after this many rows
  bool with_path = true;
};

// Runs one search from node `start`; rows in order, or the error's message.
inline qn_core::Result<std::vector<std::string>> search_rows(MemGraph& g, std::string_view text,
                                                             qn_ir::PathMode mode, std::uint64_t start,
                                                             Run opt = {}) {
  automaton::Dfa dfa = dfa_of(text);
  resolve::Resolved letters = g.resolve(dfa);
  search::Budget budget(opt.budget);
  search::SearchCtx ctx{opt.end ? std::optional(node(*opt.end)) : std::nullopt,
                        opt.max_hops,
                        opt.capped,
                        dfa,
                        letters,
                        g,
                        budget,
                        node(start),
                        opt.with_path};
  std::vector<std::string> rows;
  auto sink = [&](row::PathRow r) -> qn_core::Result<bool> {
    rows.push_back(show(r));
    return rows.size() < opt.stop_after;
  };
  qn_core::Result<void> res;
  switch (mode) {
    case qn_ir::PathMode::Reach: res = search::reach::run(ctx, sink); break;
    case qn_ir::PathMode::Trail: res = search::trail::run(ctx, sink); break;
    case qn_ir::PathMode::AnyShortest: res = search::shortest::run(ctx, sink, false); break;
    case qn_ir::PathMode::AllShortest: res = search::shortest::run(ctx, sink, true); break;
    case qn_ir::PathMode::AnyShortestTrail: res = search::shortest::run(ctx, sink, false, true); break;
    case qn_ir::PathMode::AllShortestTrail: res = search::shortest::run(ctx, sink, true, true); break;
  }
  if (!res) return std::unexpected(res.error());
  return rows;
}

}  // namespace path_test
