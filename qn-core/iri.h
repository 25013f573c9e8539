#pragma once

// IRI references (RFC 3986): whether a text is absolute and how a relative one resolves
// against a base. The query parsers resolve the IRIs a text writes; the IRI function of a
// query resolves the ones it computes.

#include <optional>
#include <string>
#include <string_view>

namespace qn_core::iri {

// Returns an empty optional when `iri` is an absolute IRI (scheme ":" rest, without white
// space, controls, the characters <>"{}|^`\ or a malformed percent escape), otherwise the reason.
std::optional<std::string> check_absolute_iri(std::string_view iri);

// True when `ref` starts with a scheme (it is absolute, not necessarily valid).
bool has_scheme(std::string_view ref);

// Resolves the IRI reference `ref` against the absolute IRI `base` (RFC 3986, section 5.2).
std::string resolve_iri(std::string_view base, std::string_view ref);

}  // namespace qn_core::iri
