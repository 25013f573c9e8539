/*
 * Decides whether a caller may write a given predicate IRI. The membership IRI and the
 * per-statement namespace are always refused, and sys:sensitive is refused as unsupported. IRIs
 * outside the system namespace pass, and inside it only a fixed list of names does, with author,
 * source and reason added for transaction subjects.
 */
#include "qn-core/engine/reserved.h"

#include <string>

#include "qn-core/vocab.h"

namespace qn_core::engine::reserved {
namespace {

constexpr std::string_view kOpen[] = {"vocab",     "unique",    "isEdge",     "prefix",
                                      "valueType", "prefixIri", "prefixName", "cardinality"};
constexpr std::string_view kTxAnnotations[] = {"author", "source", "reason"};

Result<void> reserved(std::string_view iri) { return fail(error::ReservedNamespace{std::string(iri)}); }

}  // namespace

Result<void> check_predicate(std::string_view iri, id::Tag subject) {
  // Tested before any namespace test, so the membership IRI is refused wherever its prefix lies.
  if (iri == vocab::kInGraph) return reserved(iri);
  if (iri == vocab::kSensitive) return fail(error::Unsupported{"sys:sensitive (M6)"});
  if (iri.starts_with(vocab::kQn)) return reserved(iri);
  if (!iri.starts_with(vocab::kSys)) return {};
  // The local name must equal an open name exactly: a longer name that merely begins with one is
  // refused.
  std::string_view rest = iri.substr(vocab::kSys.size());
  for (auto name : kOpen)
    if (rest == name) return {};
  // The annotation names pass only on a subject tagged TX; on any other subject they fall through
  // to ReservedNamespace.
  if (subject == id::Tag::TX)
    for (auto name : kTxAnnotations)
      if (rest == name) return {};
  return reserved(iri);
}

// Unlike check_predicate, no name in either namespace is open here.
bool graph_name_reserved(std::string_view iri) { return iri.starts_with(vocab::kSys) || iri.starts_with(vocab::kQn); }

}  // namespace qn_core::engine::reserved
