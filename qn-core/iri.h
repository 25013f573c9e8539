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

// The IRI that the reference `ref` names, as a query computes one: resolved against `base`
// when it is relative, its dot segments removed either way (RFC 3986, section 5.2.2). None
// when a relative reference has no base, or when the result is no absolute IRI that
// `check_absolute_iri` accepts, so that no computed IRI is one a write would refuse.
std::optional<std::string> computed_iri(std::string_view ref, std::optional<std::string_view> base);

}  // namespace qn_core::iri
