/*
 * Maps the four schema flags to their IRIs and back, and maps a datatype IRI to the identifier
 * tags whose objects it admits.
 */
#include "qn-core/engine/schema.h"

#include "qn-core/value.h"
#include "qn-core/vocab.h"

namespace qn_core::engine::schema {

std::optional<Flag> flag_from_iri(std::string_view iri) {
  // Compares against each flag's IRI in turn, so only an exact match yields a flag.
  for (Flag f : {Flag::Cardinality, Flag::Unique, Flag::ValueType, Flag::IsEdge})
    if (iri == flag_iri(f)) return f;
  return std::nullopt;
}

std::string_view flag_iri(Flag f) {
  switch (f) {
    case Flag::Cardinality: return vocab::kCardinality;
    case Flag::Unique: return vocab::kUnique;
    case Flag::ValueType: return vocab::kValueType;
    case Flag::IsEdge: return vocab::kIsEdge;
  }
  // Reached only for a value outside the four enumerators, which gets an empty view.
  return {};
}

std::vector<id::Tag> datatype_tags(std::string_view dt) {
  using id::Tag;
  if (dt == value::kXsdInteger) return {Tag::INT};
  if (dt == value::kXsdBoolean) return {Tag::BOOL};
  if (dt == value::kXsdDateTime) return {Tag::DATETIME};
  if (dt == value::kXsdDate) return {Tag::DATE};
  // A string may be stored under either tag, so both are admitted.
  if (dt == value::kXsdString) return {Tag::SHORT_STR, Tag::STR};
  if (dt == vocab::kRdfLangString) return {Tag::LANG_STR};
  if (dt == value::kXsdDouble) return {Tag::DOUBLE};
  if (dt == value::kXsdDecimal) return {Tag::DECIMAL};
  return {};
}

}  // namespace qn_core::engine::schema
