/*
 * Supplies the algebra's built-in keyword table, the empty-BGP helpers, the in-scope variable walk
 * and the compact S-expression printers. ScopeCollector walks a pattern tree recursively and keeps
 * each variable once, in order of first appearance. PatternPrinter and OperationPrinter are
 * std::visit visitors, one operator per variant alternative. Printing is mutually recursive:
 * expression texts call the pattern printer for EXISTS, and pattern texts call the expression,
 * path and triple printers for their parts.
 */
#include "qn-sparql/syntax/algebra.h"

#include <unordered_set>

namespace qn_sparql::syntax {

// Every enumerator has a case, so the trailing "?" is reached only by a value cast from outside
// the enumeration.
const char* builtin_name(BuiltIn b) {
  switch (b) {
    case BuiltIn::Str: return "STR";
    case BuiltIn::Lang: return "LANG";
    case BuiltIn::LangMatches: return "LANGMATCHES";
    case BuiltIn::Datatype: return "DATATYPE";
    case BuiltIn::Iri: return "IRI";
    case BuiltIn::Uri: return "URI";
    case BuiltIn::BNode: return "BNODE";
    case BuiltIn::Rand: return "RAND";
    case BuiltIn::Abs: return "ABS";
    case BuiltIn::Ceil: return "CEIL";
    case BuiltIn::Floor: return "FLOOR";
    case BuiltIn::Round: return "ROUND";
    case BuiltIn::Concat: return "CONCAT";
    case BuiltIn::StrLen: return "STRLEN";
    case BuiltIn::UCase: return "UCASE";
    case BuiltIn::LCase: return "LCASE";
    case BuiltIn::EncodeForUri: return "ENCODE_FOR_URI";
    case BuiltIn::Contains: return "CONTAINS";
    case BuiltIn::StrStarts: return "STRSTARTS";
    case BuiltIn::StrEnds: return "STRENDS";
    case BuiltIn::StrBefore: return "STRBEFORE";
    case BuiltIn::StrAfter: return "STRAFTER";
    case BuiltIn::Year: return "YEAR";
    case BuiltIn::Month: return "MONTH";
    case BuiltIn::Day: return "DAY";
    case BuiltIn::Hours: return "HOURS";
    case BuiltIn::Minutes: return "MINUTES";
    case BuiltIn::Seconds: return "SECONDS";
    case BuiltIn::Timezone: return "TIMEZONE";
    case BuiltIn::Tz: return "TZ";
    case BuiltIn::Now: return "NOW";
    case BuiltIn::Uuid: return "UUID";
    case BuiltIn::StrUuid: return "STRUUID";
    case BuiltIn::Md5: return "MD5";
    case BuiltIn::Sha1: return "SHA1";
    case BuiltIn::Sha256: return "SHA256";
    case BuiltIn::Sha384: return "SHA384";
    case BuiltIn::Sha512: return "SHA512";
    case BuiltIn::StrLang: return "STRLANG";
    case BuiltIn::StrDt: return "STRDT";
    case BuiltIn::IsIri: return "isIRI";
    case BuiltIn::IsUri: return "isURI";
    case BuiltIn::IsBlank: return "isBLANK";
    case BuiltIn::IsLiteral: return "isLITERAL";
    case BuiltIn::IsNumeric: return "isNUMERIC";
    case BuiltIn::Regex: return "REGEX";
    case BuiltIn::Substr: return "SUBSTR";
    case BuiltIn::Replace: return "REPLACE";
    case BuiltIn::Triple: return "TRIPLE";
    case BuiltIn::Subject: return "SUBJECT";
    case BuiltIn::Predicate: return "PREDICATE";
    case BuiltIn::Object: return "OBJECT";
    case BuiltIn::IsTriple: return "isTRIPLE";
    case BuiltIn::LangDir: return "LANGDIR";
    case BuiltIn::HasLang: return "hasLANG";
    case BuiltIn::HasLangDir: return "hasLANGDIR";
    case BuiltIn::StrLangDir: return "STRLANGDIR";
  }
  return "?";
}

GraphPattern empty_bgp() { return GraphPattern{Bgp{}}; }

// Only a Bgp with zero triples counts; a Join of two empty Bgps or an empty Values is not
// recognized as empty here.
bool is_empty_bgp(const GraphPattern& p) {
  auto* b = std::get_if<Bgp>(&p.node);
  return b && b->triples.empty();
}

namespace {

// Use it by calling pattern once and then taking `out`; `seen_` and `out` must stay in step, so
// names go in only through add.
class ScopeCollector {
 public:
  std::vector<std::string> out;

  // The set insert reports true only for a new name, so a repeat keeps its first position: the
  // triples `?x :p ?y . ?y :q ?x` give [x, y].
  void add(const std::string& name) {
    if (seen_.insert(name).second) out.push_back(name);
  }
  // Recurses into triple terms, so variables nested inside a triple term are in scope too; every
  // other alternative, blank nodes included, adds nothing.
  void term(const TermPattern& t) {
    if (auto* v = std::get_if<Variable>(&t)) {
      add(v->name);
    } else if (auto* tt = std::get_if<Box<TripleTerm>>(&t)) {
      term((*tt)->subject);
      pred((*tt)->predicate);
      term((*tt)->object);
    }
  }
  // A named node adds nothing; only a variable predicate or graph name counts.
  void pred(const NamedNodePattern& p) {
    if (auto* v = std::get_if<Variable>(&p)) add(v->name);
  }
  void pattern(const GraphPattern& p) {
    std::visit([this](const auto& n) { node(n); }, p.node);
  }

 private:
  // Subject, predicate, then object of each triple in turn, which fixes the first-appearance
  // order.
  void node(const Bgp& b) {
    for (const auto& t : b.triples) {
      term(t.subject);
      pred(t.predicate);
      term(t.object);
    }
  }
  // A PropertyPath holds only IRIs, so only the two ends of a path can bind variables.
  void node(const PathPattern& p) {
    term(p.subject);
    term(p.object);
  }
  // The comma operator runs left before right, so the left side's variables come first in the
  // result.
  void node(const Join& j) { pattern(*j.left), pattern(*j.right); }
  // The optional condition is not walked: a condition expression binds nothing.
  void node(const LeftJoin& j) { pattern(*j.left), pattern(*j.right); }
  void node(const Filter& f) { pattern(*f.inner); }
  void node(const Union& u) { pattern(*u.left), pattern(*u.right); }
  // The graph name's variable, if any, is listed before those of the inner pattern.
  void node(const Graph& g) { pred(g.name), pattern(*g.inner); }
  // The inner pattern first, then the bound variable, so a BIND variable follows the variables it
  // was computed from.
  void node(const Extend& e) { pattern(*e.inner), add(e.variable.name); }
  // Only the left side: variables of the right side of MINUS are not in scope.
  void node(const Minus& m) { pattern(*m.left); }
  // Every listed variable counts, even one whose cells are all UNDEF.
  void node(const Values& v) {
    for (const auto& var : v.variables) add(var.name);
  }
  void node(const OrderBy& o) { pattern(*o.inner); }
  // The inner pattern is not walked, so a subquery exposes only its projected variables.
  void node(const Project& p) {
    for (const auto& var : p.variables) add(var.name);
  }
  void node(const Distinct& d) { pattern(*d.inner); }
  void node(const Reduced& r) { pattern(*r.inner); }
  void node(const Slice& s) { pattern(*s.inner); }
  // Grouping variables, then the aggregate variables; the inner pattern is not walked because only
  // these survive grouping.
  void node(const Group& g) {
    for (const auto& var : g.variables) add(var.name);
    for (const auto& [var, agg] : g.aggregates) add(var.name);
  }
  void node(const Service& s) { pred(s.name), pattern(*s.inner); }

  std::unordered_set<std::string> seen_;
};

// Parts are separated by single spaces with no leading or trailing space; an empty vector gives
// "".
std::string join_list(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// For variables x and y this gives "(?x ?y)"; an empty list gives "()".
std::string vars_text(const std::vector<Variable>& vars) {
  std::string out = "(";
  for (size_t i = 0; i < vars.size(); ++i) out += (i ? " ?" : "?") + vars[i].name;
  return out + ")";
}

// Called only from the default branch of to_string(Expression), so the leaf, Bound, Exists and
// FunctionCall kinds never reach it.
const char* op_name(Expression::Kind k) {
  using K = Expression::Kind;
  switch (k) {
    case K::Or: return "||";
    case K::And: return "&&";
    case K::Equal: return "=";
    case K::SameTerm: return "sameTerm";
    case K::Greater: return ">";
    case K::GreaterOrEqual: return ">=";
    case K::Less: return "<";
    case K::LessOrEqual: return "<=";
    case K::In: return "in";
    case K::Add: return "+";
    case K::Subtract: return "-";
    case K::Multiply: return "*";
    case K::Divide: return "/";
    case K::UnaryPlus: return "plus";
    case K::UnaryMinus: return "neg";
    case K::Not: return "!";
    case K::If: return "if";
    case K::Coalesce: return "coalesce";
    default: return "?";
  }
}

// COUNT(DISTINCT ?x) prints "(count distinct ?x)"; COUNT(*) has no expression and prints "(count
// *)"; a separator is printed as a simple literal after the expression.
std::string aggregate_text(const Aggregate& a) {
  std::string name;
  switch (a.kind) {
    case Aggregate::Kind::Count: name = "count"; break;
    case Aggregate::Kind::Sum: name = "sum"; break;
    case Aggregate::Kind::Avg: name = "avg"; break;
    case Aggregate::Kind::Min: name = "min"; break;
    case Aggregate::Kind::Max: name = "max"; break;
    case Aggregate::Kind::Sample: name = "sample"; break;
    case Aggregate::Kind::GroupConcat: name = "group_concat"; break;
    case Aggregate::Kind::Custom: name = to_string(a.iri); break;
  }
  std::string out = "(" + name;
  if (a.distinct) out += " distinct";
  out += a.expr ? " " + to_string(*a.expr) : std::string(" *");
  if (a.separator) out += " (separator " + to_string(Literal::simple(*a.separator)) + ")";
  return out + ")";
}

}  // namespace

std::vector<std::string> in_scope_variables(const GraphPattern& p) {
  ScopeCollector c;
  c.pattern(p);
  return std::move(c.out);
}

// Leaves print directly, a function call prints its keyword or IRI followed by its arguments, and
// every operator prints as "(op args...)": `?a != ?b`, stored as Not(Equal), prints "(! (= ?a
// ?b))". Exists dereferences `pattern` without a check, so it must be present for that kind.
std::string to_string(const Expression& e) {
  using K = Expression::Kind;
  switch (e.kind) {
    case K::NamedNode: return to_string(e.iri);
    case K::Literal: return to_string(e.literal);
    case K::Variable: return "?" + e.variable.name;
    case K::Bound: return "(bound ?" + e.variable.name + ")";
    case K::Exists: return "(exists " + to_string(**e.pattern) + ")";
    case K::FunctionCall: {
      std::string out = "(" + (e.builtin ? std::string(builtin_name(*e.builtin)) : to_string(e.iri));
      for (const auto& a : e.args) out += " " + to_string(a);
      return out + ")";
    }
    default: {
      std::string out = std::string("(") + op_name(e.kind);
      for (const auto& a : e.args) out += " " + to_string(a);
      return out + ")";
    }
  }
}

// args is indexed without checks: Inverse and the three repetition kinds need at least one
// argument, Sequence and Alternative two. `^P/Q` prints as "(seq (inv P) Q)" with P and Q the
// printed IRIs.
std::string to_string(const PropertyPath& p) {
  using K = PropertyPath::Kind;
  switch (p.kind) {
    case K::Link: return to_string(p.iri);
    case K::Inverse: return "(inv " + to_string(p.args[0]) + ")";
    case K::Sequence: return "(seq " + to_string(p.args[0]) + " " + to_string(p.args[1]) + ")";
    case K::Alternative: return "(alt " + to_string(p.args[0]) + " " + to_string(p.args[1]) + ")";
    case K::ZeroOrMore: return "(* " + to_string(p.args[0]) + ")";
    case K::OneOrMore: return "(+ " + to_string(p.args[0]) + ")";
    case K::ZeroOrOne: return "(? " + to_string(p.args[0]) + ")";
    case K::NegatedSet: {
      std::string out = "(not";
      // An inverse member of the negated set is printed with a leading "^".
      for (const auto& n : p.negated) out += (n.inverse ? " ^" : " ") + to_string(n.iri);
      return out + ")";
    }
  }
  return "?";
}

std::string to_string(const TriplePattern& t) {
  return "(" + to_string(t.subject) + " " + to_string(t.predicate) + " " + to_string(t.object) + ")";
}

namespace {

// std::visit requires an operator for every GraphPattern alternative, so adding an alternative to
// GraphPattern::Node also needs one here and in ScopeCollector.
struct PatternPrinter {
  std::string operator()(const Bgp& b) const {
    std::string out = "(bgp";
    for (const auto& t : b.triples) out += " " + to_string(t);
    return out + ")";
  }
  std::string operator()(const PathPattern& p) const {
    return "(path " + to_string(p.subject) + " " + to_string(p.path) + " " + to_string(p.object) + ")";
  }
  std::string operator()(const Join& j) const { return "(join " + to_string(*j.left) + " " + to_string(*j.right) + ")"; }
  // The condition is appended only when present, so a left join without one prints just its two
  // sides.
  std::string operator()(const LeftJoin& j) const {
    std::string out = "(leftjoin " + to_string(*j.left) + " " + to_string(*j.right);
    if (j.condition) out += " " + to_string(*j.condition);
    return out + ")";
  }
  std::string operator()(const Filter& f) const {
    return "(filter " + to_string(f.condition) + " " + to_string(*f.inner) + ")";
  }
  std::string operator()(const Union& u) const {
    return "(union " + to_string(*u.left) + " " + to_string(*u.right) + ")";
  }
  std::string operator()(const Graph& g) const {
    return "(graph " + to_string(g.name) + " " + to_string(*g.inner) + ")";
  }
  std::string operator()(const Extend& e) const {
    return "(extend " + to_string(*e.inner) + " ?" + e.variable.name + " " + to_string(e.expr) + ")";
  }
  std::string operator()(const Minus& m) const {
    return "(minus " + to_string(*m.left) + " " + to_string(*m.right) + ")";
  }
  // A row cell that is absent prints UNDEF: variables x and y with a row holding T and UNDEF give
  // "(values (?x ?y) (T UNDEF))".
  std::string operator()(const Values& v) const {
    std::string out = "(values " + vars_text(v.variables);
    for (const auto& row : v.rows) {
      std::vector<std::string> cells;
      for (const auto& c : row) cells.push_back(c ? to_string(*c) : "UNDEF");
      out += " (" + join_list(cells) + ")";
    }
    return out + ")";
  }
  std::string operator()(const OrderBy& o) const {
    std::string out = "(orderby " + to_string(*o.inner);
    for (const auto& c : o.conditions) out += (c.descending ? " (desc " : " (asc ") + to_string(c.expr) + ")";
    return out + ")";
  }
  std::string operator()(const Project& p) const {
    return "(project " + vars_text(p.variables) + " " + to_string(*p.inner) + ")";
  }
  std::string operator()(const Distinct& d) const { return "(distinct " + to_string(*d.inner) + ")"; }
  std::string operator()(const Reduced& r) const { return "(reduced " + to_string(*r.inner) + ")"; }
  // An absent length prints "_": OFFSET 5 without LIMIT gives "(slice 5 _ ...)".
  std::string operator()(const Slice& s) const {
    return "(slice " + std::to_string(s.start) + " " + (s.length ? std::to_string(*s.length) : std::string("_")) + " " +
           to_string(*s.inner) + ")";
  }
  // Each aggregate prints as "(?var (agg ...))" inside one parenthesized list, which is "()" when
  // there are no aggregates.
  std::string operator()(const Group& g) const {
    std::string out = "(group " + vars_text(g.variables) + " (";
    for (size_t i = 0; i < g.aggregates.size(); ++i) {
      if (i) out += " ";
      out += "(?" + g.aggregates[i].first.name + " " + aggregate_text(g.aggregates[i].second) + ")";
    }
    return out + ") " + to_string(*g.inner) + ")";
  }
  std::string operator()(const Service& s) const {
    return std::string("(service ") + (s.silent ? "silent " : "") + to_string(s.name) + " " + to_string(*s.inner) +
           ")";
  }
};

// Returns "" for an absent dataset, and otherwise a text with its own leading space, which is why
// callers append it directly. A present but empty FROM NAMED list prints " (named)", keeping it
// apart from an absent one.
std::string dataset_text(const std::optional<QueryDataset>& d, const char* word) {
  if (!d) return "";
  std::string out = std::string(" (") + word;
  for (const auto& g : d->default_graphs) out += " " + to_string(g);
  if (d->named) {
    out += " (named";
    for (const auto& g : *d->named) out += " " + to_string(g);
    out += ")";
  }
  return out + ")";
}

// The DefaultGraph alternative is the only one left after the two checks and prints "default".
std::string graph_text(const GraphName& g) {
  if (auto* n = std::get_if<NamedNode>(&g)) return to_string(*n);
  if (auto* v = std::get_if<Variable>(&g)) return "?" + v->name;
  return "default";
}

std::string quads_text(const char* word, const std::vector<Quad>& quads) {
  std::string out = std::string("(") + word;
  for (const auto& q : quads) {
    out += " (" + to_string(q.subject) + " " + to_string(q.predicate) + " " + to_string(q.object) + " " +
           graph_text(q.graph) + ")";
  }
  return out + ")";
}

std::string target_text(const GraphTarget& t) {
  switch (t.kind) {
    case GraphTarget::Kind::Graph: return to_string(t.iri);
    case GraphTarget::Kind::Default: return "default";
    case GraphTarget::Kind::Named: return "named";
    case GraphTarget::Kind::All: return "all";
  }
  return "?";
}

struct OperationPrinter {
  std::string operator()(const InsertData& o) const { return quads_text("insert-data", o.data); }
  std::string operator()(const DeleteData& o) const { return quads_text("delete-data", o.data); }
  // Both quad lists are always printed, even when empty, so DELETE WHERE and INSERT-only forms
  // keep the same shape.
  std::string operator()(const DeleteInsert& o) const {
    return "(modify " + quads_text("delete", o.delete_quads) + " " + quads_text("insert", o.insert_quads) +
           dataset_text(o.using_dataset, "using") + " " + to_string(o.pattern) + ")";
  }
  std::string operator()(const Load& o) const {
    return std::string("(load ") + (o.silent ? "silent " : "") + to_string(o.source) +
           (o.destination ? " " + to_string(*o.destination) : std::string()) + ")";
  }
  std::string operator()(const Clear& o) const {
    return std::string("(clear ") + (o.silent ? "silent " : "") + target_text(o.target) + ")";
  }
  std::string operator()(const Drop& o) const {
    return std::string("(drop ") + (o.silent ? "silent " : "") + target_text(o.target) + ")";
  }
  std::string operator()(const Create& o) const {
    return std::string("(create ") + (o.silent ? "silent " : "") + to_string(o.graph) + ")";
  }
  std::string operator()(const Transfer& o) const {
    // Any kind other than Add or Move prints "copy".
    const char* w = o.kind == Transfer::Kind::Add ? "add" : o.kind == Transfer::Kind::Move ? "move" : "copy";
    return std::string("(") + w + (o.silent ? " silent " : " ") + target_text(o.from) + " " + target_text(o.to) + ")";
  }
};

}  // namespace

std::string to_string(const GraphPattern& p) { return std::visit(PatternPrinter{}, p.node); }

// The dataset text, when present, always precedes the pattern; a DESCRIBE * with its empty list
// prints "(describe ()".
std::string to_string(const Query& q) {
  switch (q.form) {
    case Query::Form::Select: return "(select" + dataset_text(q.dataset, "from") + " " + to_string(q.pattern) + ")";
    case Query::Form::Ask: return "(ask" + dataset_text(q.dataset, "from") + " " + to_string(q.pattern) + ")";
    case Query::Form::Construct: {
      std::string out = "(construct (";
      for (size_t i = 0; i < q.construct_template.size(); ++i) {
        if (i) out += " ";
        out += to_string(q.construct_template[i]);
      }
      return out + ")" + dataset_text(q.dataset, "from") + " " + to_string(q.pattern) + ")";
    }
    case Query::Form::Describe: {
      std::string out = "(describe (";
      for (size_t i = 0; i < q.describe.size(); ++i) out += (i ? " " : "") + to_string(q.describe[i]);
      return out + ")" + dataset_text(q.dataset, "from") + " " + to_string(q.pattern) + ")";
    }
  }
  return "?";
}

// An update with no operations prints "(update)".
std::string to_string(const Update& u) {
  std::string out = "(update";
  for (const auto& op : u.operations) out += " " + std::visit(OperationPrinter{}, op);
  return out + ")";
}

}  // namespace qn_sparql::syntax
