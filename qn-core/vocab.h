#pragma once

// The database vocabulary: the reserved namespaces and the IRIs that name tags.

#include <optional>
#include <string>
#include <string_view>

#include "qn-core/id.h"

namespace qn_core::vocab {

inline constexpr std::string_view kSys = "urn:quarnel:sys:";
inline constexpr std::string_view kQn = "urn:quarnel:qn:";
inline constexpr std::string_view kDefaultNs = "urn:quarnel:v:";

// "urn:quarnel:sys:" followed by the tag name.
std::string tag_iri(id::Tag tag);
// The tag whose name follows "urn:quarnel:sys:" exactly; none otherwise.
std::optional<id::Tag> tag_from_iri(std::string_view iri);

}  // namespace qn_core::vocab
