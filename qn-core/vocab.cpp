/*
 * Converts between tags and their system IRIs, each being kSys followed by the tag name.
 */
#include "qn-core/vocab.h"

namespace qn_core::vocab {

std::string tag_iri(id::Tag tag) {
  std::string out(kSys);
  out += id::tag_name(tag);
  return out;
}

std::optional<id::Tag> tag_from_iri(std::string_view iri) {
  if (!iri.starts_with(kSys)) return std::nullopt;
  std::string_view name = iri.substr(kSys.size());
  // Scans every tag code in order; the first exact name match wins.
  for (int t = 0; t < id::kTagCount; ++t)
    if (id::tag_name(static_cast<id::Tag>(t)) == name) return static_cast<id::Tag>(t);
  return std::nullopt;
}

}  // namespace qn_core::vocab
