#pragma once

// The database vocabulary: the reserved namespaces, the system IRIs the store writes and reads,
// and the IRIs that name tags.

#include <optional>
#include <string>
#include <string_view>

#include "qn-core/id.h"

namespace qn_core::vocab {

inline constexpr std::string_view kSys = "urn:quarnel:sys:";
inline constexpr std::string_view kQn = "urn:quarnel:qn:";
inline constexpr std::string_view kDefaultNs = "urn:quarnel:v:";

inline constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kRdfs = "http://www.w3.org/2000/01/rdf-schema#";
inline constexpr std::string_view kXsd = "http://www.w3.org/2001/XMLSchema#";
inline constexpr std::string_view kRdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
inline constexpr std::string_view kRdfLangString = "http://www.w3.org/1999/02/22-rdf-syntax-ns#langString";

// Named graphs: the membership predicate and the class of declared graphs.
inline constexpr std::string_view kInGraph = "urn:quarnel:sys:inGraph";
inline constexpr std::string_view kGraph = "urn:quarnel:sys:Graph";
// Statements the store writes about statements.
inline constexpr std::string_view kConfirmedBy = "urn:quarnel:sys:confirmedBy";
inline constexpr std::string_view kSupersedes = "urn:quarnel:sys:supersedes";
inline constexpr std::string_view kSensitive = "urn:quarnel:sys:sensitive";

// Schema flags of predicates and their values.
inline constexpr std::string_view kCardinality = "urn:quarnel:sys:cardinality";
inline constexpr std::string_view kUnique = "urn:quarnel:sys:unique";
inline constexpr std::string_view kValueType = "urn:quarnel:sys:valueType";
inline constexpr std::string_view kIsEdge = "urn:quarnel:sys:isEdge";
inline constexpr std::string_view kOne = "urn:quarnel:sys:one";
inline constexpr std::string_view kMany = "urn:quarnel:sys:many";

// Settings of the database: its default namespace and declared prefixes.
inline constexpr std::string_view kDb = "urn:quarnel:sys:db";
inline constexpr std::string_view kVocab = "urn:quarnel:sys:vocab";
inline constexpr std::string_view kPrefix = "urn:quarnel:sys:prefix";
inline constexpr std::string_view kPrefixName = "urn:quarnel:sys:prefixName";
inline constexpr std::string_view kPrefixIri = "urn:quarnel:sys:prefixIri";

// "urn:quarnel:sys:" followed by the tag name.
std::string tag_iri(id::Tag tag);
// The tag whose name follows "urn:quarnel:sys:" exactly; none otherwise.
std::optional<id::Tag> tag_from_iri(std::string_view iri);

}  // namespace qn_core::vocab
