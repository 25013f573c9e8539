/*
 * Binds each automaton letter to term identifiers for one search: an IRI letter becomes Id or
 * Missing depending on whether its IRI is in the dictionary, an other-relationship letter becomes
 * Other with its same-direction IRI letters excluded, and the three part letters become Virtual
 * hops.
 */
#include "qn-exec/path/resolve.h"

#include <algorithm>

#include "qn-core/term.h"
#include "qn-core/value.h"

namespace qn_exec::path::resolve {
namespace {

using automaton::Letter;

Result<std::optional<ObjectId>> lookup_iri(qn_core::Executor& exec, const std::string& iri) {
  return qn_core::TermReader::encode(exec, qn_core::Value::iri(iri));
}

}  // namespace

Result<Resolved> resolve(qn_core::Executor& exec, std::span<const Letter> letters) {
  Resolved out;
  out.reserve(letters.size());
  for (const Letter& l : letters) {
    RLetter r;
    r.dir = l.dir;
    switch (l.kind) {
      case Letter::Kind::Iri: {
        QN_TRY_ASSIGN(auto id, lookup_iri(exec, l.iri));
        if (id) r.v = RLetter::Id{*id, l.rel};
        else r.v = RLetter::Missing{};
        break;
      }
      case Letter::Kind::OtherRelationship: {
        std::vector<std::int64_t> excluded;
        for (const Letter& o : letters) {
          // Only IRI letters of the same direction are excluded; an IRI never interned adds
          // nothing, since no statement can carry it.
          if (o.kind != Letter::Kind::Iri || o.dir != l.dir) continue;
          QN_TRY_ASSIGN(auto id, lookup_iri(exec, o.iri));
          if (id) excluded.push_back(id->as_i64());
        }
        // Sorted and deduplicated to keep Other's list ascending and unique; two letters naming
        // one IRI give one entry.
        std::sort(excluded.begin(), excluded.end());
        excluded.erase(std::unique(excluded.begin(), excluded.end()), excluded.end());
        r.v = RLetter::Other{std::move(excluded)};
        break;
      }
      case Letter::Kind::Subject: r.v = RLetter::Virtual{row::HopKind::Subject}; break;
      case Letter::Kind::Object: r.v = RLetter::Virtual{row::HopKind::Object}; break;
      case Letter::Kind::Predicate: r.v = RLetter::Virtual{row::HopKind::Predicate}; break;
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace qn_exec::path::resolve
