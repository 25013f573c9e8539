/*
 * Parses SPARQL query and update text into the algebra tree by recursive descent. One Run is built
 * per parse from the Parser's prefixes and base; it reads one token at a time from the Lexer into
 * `cur_` and builds GraphPattern and Expression nodes, wrapping the solution modifiers in the
 * order of the standard translation. Errors are thrown as Failure and turned back into SyntaxError
 * by parse_query and parse_update. Methods share state: `ctx_` decides which terms are allowed,
 * `agg_` points at the scope collecting aggregates (null where they are forbidden), depth and
 * height counters bound nesting, and label sets enforce blank-node label scoping.
 */
#include "qn-sparql/syntax/parser.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "qn-core/shown.h"
#include "qn-sparql/syntax/lexer.h"

namespace qn_sparql::syntax {

namespace {

// Thrown inside one parse run only; the entries turn it back into a SyntaxError.
struct Failure {
  // Moved out by the catch in parse_query or parse_update, which returns it as the unexpected
  // value.
  SyntaxError error;
};

// Where triples are being read, which decides what terms may appear.
enum class Ctx {
  Pattern,     // WHERE patterns: paths allowed
  Template,    // CONSTRUCT and INSERT templates: no paths
  DeleteTemplate,  // DELETE templates and DELETE WHERE: no blank nodes
  InsertData,  // no variables
  DeleteData,  // no variables, no blank nodes
};

// Where the triples of a block go, in text order: runs of ordinary triples (one Bgp each),
// split by path triples (one Path each). Templates and data only ever fill `run`.
struct TripleSink {
  // Finished pieces in text order: one Bgp per run of ordinary triples, one Path per path triple.
  std::vector<GraphPattern> parts;
  // Ordinary triples read since the last path triple, not yet wrapped into a Bgp.
  std::vector<TriplePattern> run;

  void push(TriplePattern t) { run.push_back(std::move(t)); }
  // Flushing first keeps a path triple in its place between runs: `?s :p ?o . ?o :q+ ?x . ?x :r
  // ?y` yields Bgp(1 triple), Path, Bgp(1 triple).
  void push(PathPattern p) {
    flush();
    parts.push_back(GraphPattern{std::move(p)});
  }
  void flush() {
    // An empty run adds nothing, so two path triples in a row are not separated by an empty Bgp.
    if (run.empty()) return;
    parts.push_back(GraphPattern{Bgp{std::move(run)}});
    // After the move the vector's contents are unspecified; clearing makes it empty again for the
    // next run.
    run.clear();
  }
};

struct SelectItem {
  Variable var;
  // Set only for an `(expr AS ?v)` item; a bare variable leaves it empty.
  std::optional<Expression> expr;
  std::size_t offset = 0;      // the item
  std::size_t var_offset = 0;  // its variable
};

struct SelectClause {
  // DISTINCT and REDUCED exclude each other; `star` leaves `items` empty, because select_clause
  // returns right after the `*`.
  bool distinct = false, reduced = false, star = false;
  // Where the `*` stands, for the error raised when the query turns out to be grouped.
  std::size_t star_offset = 0;
  std::vector<SelectItem> items;
};

struct AggScope {
  // Each aggregate is paired with the invented `~aggN` variable that stands for it inside
  // expressions; modifiers moves the list into the Group node.
  std::vector<std::pair<Variable, Aggregate>> aggregates;
};

struct BuiltInSpec {
  std::string_view name;  // upper case
  BuiltIn builtin;
  // A call is valid when min_args <= count and, unless max_args is -1, count <= max_args; REGEX
  // takes 2 or 3.
  int min_args, max_args;  // max -1: any number
};

// Searched by exact upper-case name in builtin_call. Calls with their own syntax (the aggregates,
// BOUND, EXISTS, NOT EXISTS, IF, COALESCE, sameTerm) are not listed here.
constexpr BuiltInSpec kBuiltIns[] = {
    {"STR", BuiltIn::Str, 1, 1}, {"LANG", BuiltIn::Lang, 1, 1}, {"LANGMATCHES", BuiltIn::LangMatches, 2, 2},
    {"DATATYPE", BuiltIn::Datatype, 1, 1}, {"IRI", BuiltIn::Iri, 1, 1}, {"URI", BuiltIn::Uri, 1, 1},
    {"BNODE", BuiltIn::BNode, 0, 1}, {"RAND", BuiltIn::Rand, 0, 0}, {"ABS", BuiltIn::Abs, 1, 1},
    {"CEIL", BuiltIn::Ceil, 1, 1}, {"FLOOR", BuiltIn::Floor, 1, 1}, {"ROUND", BuiltIn::Round, 1, 1},
    {"CONCAT", BuiltIn::Concat, 0, -1}, {"STRLEN", BuiltIn::StrLen, 1, 1}, {"UCASE", BuiltIn::UCase, 1, 1},
    {"LCASE", BuiltIn::LCase, 1, 1}, {"ENCODE_FOR_URI", BuiltIn::EncodeForUri, 1, 1},
    {"CONTAINS", BuiltIn::Contains, 2, 2}, {"STRSTARTS", BuiltIn::StrStarts, 2, 2},
    {"STRENDS", BuiltIn::StrEnds, 2, 2}, {"STRBEFORE", BuiltIn::StrBefore, 2, 2},
    {"STRAFTER", BuiltIn::StrAfter, 2, 2}, {"YEAR", BuiltIn::Year, 1, 1}, {"MONTH", BuiltIn::Month, 1, 1},
    {"DAY", BuiltIn::Day, 1, 1}, {"HOURS", BuiltIn::Hours, 1, 1}, {"MINUTES", BuiltIn::Minutes, 1, 1},
    {"SECONDS", BuiltIn::Seconds, 1, 1}, {"TIMEZONE", BuiltIn::Timezone, 1, 1}, {"TZ", BuiltIn::Tz, 1, 1},
    {"NOW", BuiltIn::Now, 0, 0}, {"UUID", BuiltIn::Uuid, 0, 0}, {"STRUUID", BuiltIn::StrUuid, 0, 0},
    {"MD5", BuiltIn::Md5, 1, 1}, {"SHA1", BuiltIn::Sha1, 1, 1}, {"SHA256", BuiltIn::Sha256, 1, 1},
    {"SHA384", BuiltIn::Sha384, 1, 1}, {"SHA512", BuiltIn::Sha512, 1, 1}, {"STRLANG", BuiltIn::StrLang, 2, 2},
    {"STRDT", BuiltIn::StrDt, 2, 2}, {"ISIRI", BuiltIn::IsIri, 1, 1}, {"ISURI", BuiltIn::IsUri, 1, 1},
    {"ISBLANK", BuiltIn::IsBlank, 1, 1}, {"ISLITERAL", BuiltIn::IsLiteral, 1, 1},
    {"ISNUMERIC", BuiltIn::IsNumeric, 1, 1}, {"REGEX", BuiltIn::Regex, 2, 3}, {"SUBSTR", BuiltIn::Substr, 2, 3},
    {"REPLACE", BuiltIn::Replace, 3, 4}, {"TRIPLE", BuiltIn::Triple, 3, 3}, {"SUBJECT", BuiltIn::Subject, 1, 1},
    {"PREDICATE", BuiltIn::Predicate, 1, 1}, {"OBJECT", BuiltIn::Object, 1, 1},
    {"ISTRIPLE", BuiltIn::IsTriple, 1, 1}, {"LANGDIR", BuiltIn::LangDir, 1, 1},
    {"HASLANG", BuiltIn::HasLang, 1, 1}, {"HASLANGDIR", BuiltIn::HasLangDir, 1, 1},
    {"STRLANGDIR", BuiltIn::StrLangDir, 3, 3},
};

// ASCII letters only; other bytes, including UTF-8 sequences, are copied unchanged.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// An operator node; operands are moved in (an initializer list would copy whole subtrees).
template <class... Operands>
Expression op(Expression::Kind k, Operands&&... operands) {
  Expression e;
  e.kind = k;
  e.args.reserve(sizeof...(operands));
  (e.args.push_back(std::forward<Operands>(operands)), ...);
  return e;
}

// For operators with a variable number of arguments, such as IN, IF and COALESCE.
Expression expr_of(Expression::Kind k, std::vector<Expression> args) {
  Expression e;
  e.kind = k;
  e.args = std::move(args);
  return e;
}
Expression var_expr(Variable v) {
  Expression e;
  e.kind = Expression::Kind::Variable;
  e.variable = std::move(v);
  return e;
}
Expression literal_expr(Literal l) {
  Expression e;
  e.kind = Expression::Kind::Literal;
  e.literal = std::move(l);
  return e;
}
Expression iri_expr(NamedNode n) {
  Expression e;
  e.kind = Expression::Kind::NamedNode;
  e.iri = std::move(n);
  return e;
}

// Always builds a Join node, even over an empty BGP; Run::join is the variant that drops empty
// sides.
GraphPattern boxed_join(GraphPattern l, GraphPattern r) { return GraphPattern{Join{std::move(l), std::move(r)}}; }

// Variables an expression reads outside EXISTS (for the grouping checks).
void expression_vars(const Expression& e, std::vector<std::string>& out) {
  // BOUND keeps its variable in `variable`, so it counts as a read. Only `args` are walked; an
  // EXISTS pattern is held in `pattern` and is not visited.
  if (e.kind == Expression::Kind::Variable || e.kind == Expression::Kind::Bound) out.push_back(e.variable.name);
  for (const auto& a : e.args) expression_vars(a, out);
}

// Linear search; the lists it is used on are the short variable lists of one query level.
bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// One parse of one text. Every member is single-use state: a thrown Failure abandons the Run, and
// the next parse builds a new one.
class Run {
 public:
  Run(std::string_view text, const std::vector<std::pair<std::string, std::string>>& prefixes,
      const std::optional<std::string>& base)
      : text_(text), lex_(text), base_(base) {
    // The prologue of the text can add to or overwrite these entries for this run only.
    for (const auto& [name, ns] : prefixes) prefixes_[name] = ns;
    // Primes `cur_` with the first token; a lexer error here throws a Failure, which the caller's
    // try block already covers.
    advance();
  }

  Query query() {
    prologue();
    Query q;
    // SELECT goes through the public select_entry, which hands the dataset slot to select_full.
    if (cur_.is_keyword("SELECT")) {
      q = select_entry();
    } else if (cur_.is_keyword("CONSTRUCT")) {
      q = construct_query();
    } else if (cur_.is_keyword("DESCRIBE")) {
      q = describe_query();
    } else if (cur_.is_keyword("ASK")) {
      q = ask_query();
    } else {
      unexpected("SELECT, CONSTRUCT, DESCRIBE or ASK");
    }
    // The query form must use up the whole text; trailing tokens, such as a repeated LIMIT, are
    // reported here.
    if (cur_.kind != TokenKind::End) unexpected("the end of the query");
    return q;
  }

  // Operations are separated by `;`, and each may have its own prologue. Prefixes and base carry
  // on to later operations. Empty text gives an empty Update, and a trailing `;` is allowed
  // because the loop then meets End and stops.
  Update update() {
    Update u;
    while (true) {
      prologue();
      if (cur_.kind == TokenKind::End) break;
      // Labels are scoped per operation: op_labels_ gathers this operation's INSERT DATA labels,
      // and closed_labels_ holds its finished WHERE blocks.
      op_labels_.clear();
      closed_labels_.clear();
      u.operations.push_back(update_operation());
      // Merged only after the operation ends, so a label may repeat inside one INSERT DATA block
      // but not in a later operation.
      request_labels_.insert(op_labels_.begin(), op_labels_.end());
      if (cur_.is_punct(";")) {
        advance();
        continue;
      }
      if (cur_.kind != TokenKind::End) unexpected("`;` or the end of the update");
      break;
    }
    return u;
  }

 private:
  // ---- tokens and errors -------------------------------------------------------------

  [[noreturn]] void fail_at(const Token& at, std::string msg) {
    // The error carries the token's start offset and whether the failure is at the end of the
    // text.
    throw Failure{SyntaxError{at.start, at.kind == TokenKind::End, std::move(msg)}};
  }
  [[noreturn]] void fail_here(std::string msg) { fail_at(cur_, std::move(msg)); }

  // A variable as a message names it, a long name cut short.
  static std::string shown_var(std::string_view name) { return qn_core::shown::between(name, "?", ""); }

  std::string describe(const Token& t) const {
    if (t.kind == TokenKind::End) return "the end of the text";
    // Quotes the token's exact source text, from its start to its end offset.
    return qn_core::shown::between(text_.substr(t.start, t.end - t.start));
  }
  [[noreturn]] void unexpected(std::string_view expected) {
    std::string msg = "expected " + std::string(expected) + ", found " + describe(cur_);
    // Adds the reason when the current token is a `<` the lexer read as an operator but that was
    // likely meant as an IRI, such as `<x y>`.
    if (cur_.kind != TokenKind::End)
      if (auto why = broken_iri(text_, cur_.start)) msg += ": " + *why;
    fail_here(std::move(msg));
  }

  Token lex_one(Lexer& lex) {
    auto t = lex.next();
    // Turns a lexer error into the same Failure path as parser errors.
    if (!t) throw Failure{t.error()};
    return std::move(*t);
  }
  void advance() { cur_ = lex_one(lex_); }
  // Returns the current token and moves on, so callers keep its offset for later messages.
  Token take() {
    Token t = std::move(cur_);
    advance();
    return t;
  }
  Token peek_next() {
    // The copy reads ahead without moving `lex_`, so the peeked token is lexed again on the next
    // advance. A lexer error in the peeked token is thrown at once.
    Lexer copy = lex_;
    return lex_one(copy);
  }
  void expect_punct(std::string_view p) {
    if (!cur_.is_punct(p)) unexpected("`" + std::string(p) + "`");
    advance();
  }
  // Keywords match case-insensitively; `kw` must be given in upper case.
  void expect_keyword(std::string_view kw) {
    if (!cur_.is_keyword(kw)) unexpected(std::string(kw));
    advance();
  }
  bool accept_punct(std::string_view p) {
    if (!cur_.is_punct(p)) return false;
    advance();
    return true;
  }
  bool accept_keyword(std::string_view kw) {
    if (!cur_.is_keyword(kw)) return false;
    advance();
    return true;
  }

  // Guards against input that nests without limit. A Nest is one level of parser recursion
  // (groups, brackets, triple terms, paths, blank-node lists, calls); a Chain counts the links
  // of a left-nested operator or join chain, which deepen the tree without deepening the
  // parser. Both bound the height of the tree, so its consumers and its destructor stay within
  // the stack too.
  struct Chain {
    // Each Chain returns its own links to height_ when it is destroyed, so the height falls back
    // as the parser leaves the construct.
    Run& run;
    int links = 0;
    explicit Chain(Run& r) : run(r) {}
    // A copy would return the same links a second time and drive height_ below its true value.
    Chain(const Chain&) = delete;
    ~Chain() { run.height_ -= links; }
    void link() {
      ++links;
      // Raised as soon as the running total exceeds kMaxHeight, before the node that would pass
      // the bound is built.
      if (++run.height_ > kMaxHeight) run.fail_here("nesting too deep");
    }
  };
  struct Nest : Chain {
    // A Nest counts one link of height and one level of depth. The base Chain already exists when
    // link() throws, so its links are returned during unwinding.
    explicit Nest(Run& r) : Chain(r) {
      link();
      if (++run.depth_ > kMaxNesting) run.fail_here("nesting too deep");
    }
    // Runs before ~Chain, which then returns the height link.
    ~Nest() { --run.depth_; }
  };

  // ---- prologue and terms ------------------------------------------------------------

  void prologue() {
    // Reads BASE, PREFIX and VERSION in any order until some other token. A later BASE applies to
    // the IRIs that follow it, including PREFIX namespaces, which are resolved when declared.
    while (true) {
      if (cur_.is_keyword("BASE")) {
        advance();
        if (cur_.kind != TokenKind::Iri) unexpected("an IRI");
        base_ = resolve(cur_);
        advance();
      } else if (cur_.is_keyword("PREFIX")) {
        advance();
        // A prefix declaration is a PName with an empty local part: `ex:` lexes as prefix "ex" and
        // value "".
        if (cur_.kind != TokenKind::PName || !cur_.value.empty()) unexpected("a prefix name such as `ex:`");
        std::string name = cur_.prefix;
        advance();
        if (cur_.kind != TokenKind::Iri) unexpected("an IRI");
        prefixes_[name] = resolve(cur_);
        advance();
      } else if (cur_.is_keyword("VERSION")) {
        advance();
        // Only a short string is accepted; the version text is read and discarded.
        if (cur_.kind != TokenKind::String || cur_.long_string) unexpected("a version string");
        advance();
      } else {
        return;
      }
    }
  }

  std::string resolve(const Token& t) {
    std::string iri;
    // An IRI with a scheme is kept as written; any other is resolved against the current base, and
    // with no base it is an error.
    if (has_scheme(t.value)) {
      iri = t.value;
    } else if (base_) {
      iri = resolve_iri(*base_, t.value);
    } else {
      fail_at(t, "relative IRI " + qn_core::shown::between(t.value, "<", ">") + " with no BASE");
    }
    // The result is checked whichever branch produced it, and the error points at the IRI token.
    if (auto bad = check_absolute_iri(iri)) fail_at(t, "invalid IRI: " + *bad);
    return iri;
  }

  bool at_iri() const { return cur_.kind == TokenKind::Iri || cur_.kind == TokenKind::PName; }

  NamedNode iri() {
    if (cur_.kind == TokenKind::Iri) {
      NamedNode n{resolve(cur_)};
      advance();
      return n;
    }
    // A prefixed name is the declared namespace followed by the decoded local part. The namespace
    // was already checked when it was declared, by resolve or by Parser::declare_prefix.
    if (cur_.kind == TokenKind::PName) {
      auto it = prefixes_.find(cur_.prefix);
      if (it == prefixes_.end()) fail_here("undeclared prefix " + qn_core::shown::between(cur_.prefix, "`", ":`"));
      NamedNode n{it->second + cur_.value};
      advance();
      return n;
    }
    // unexpected is [[noreturn]], so no value needs to be returned here.
    unexpected("an IRI");
  }

  Variable variable() {
    if (cur_.kind != TokenKind::Var) unexpected("a variable");
    // Rejected inside INSERT DATA and DELETE DATA, and also when a variable names the graph of a
    // data GRAPH block.
    if (no_vars()) fail_here("variables are not allowed in data");
    // Every variable read, repeats included, goes into the log; select_full slices it to order the
    // columns of SELECT *.
    var_log_.push_back(cur_.value);
    Variable v{cur_.value};
    advance();
    return v;
  }

  bool no_vars() const { return ctx_ == Ctx::InsertData || ctx_ == Ctx::DeleteData; }
  bool no_bnodes() const { return ctx_ == Ctx::DeleteData || ctx_ == Ctx::DeleteTemplate; }

  BlankNode fresh_bnode(const Token& at) {
    if (no_bnodes()) fail_at(at, "blank nodes are not allowed here");
    // Names are `~` plus a counter that runs across the whole parse, so no two fresh blank nodes
    // of one Run share a name. The error points at `at`, the token that called for the node.
    return BlankNode{"~" + std::to_string(next_bnode_++)};
  }

  BlankNode labelled_bnode() {
    if (no_bnodes()) fail_here("blank nodes are not allowed here");
    // A label names one blank node per data block of a request, and one per basic graph
    // pattern of a query; templates with WHERE issue fresh blank nodes per solution, so
    // their labels are free to repeat across operations.
    if (ctx_ == Ctx::InsertData) {
      // request_labels_ holds only labels from earlier INSERT DATA operations, since op_labels_ is
      // filled in that context alone.
      if (request_labels_.count(cur_.value))
        fail_here("blank node label " + qn_core::shown::between(cur_.value, "`_:", "`") + " is used in an earlier operation");
      op_labels_.insert(cur_.value);
    }
    // True only inside triples_block, the triples of a WHERE pattern; labels of templates and data
    // blocks are not tracked here.
    if (in_triples_block_) {
      if (closed_labels_.count(cur_.value))
        fail_here("blank node label " + qn_core::shown::between(cur_.value, "`_:", "`") +
                  " is used in another basic graph pattern");
      // Moved into closed_labels_ when the block ends, so the same label in a later block of the
      // same query or operation fails.
      block_labels_.insert(cur_.value);
    }
    BlankNode b{cur_.value};
    advance();
    return b;
  }

  bool at_literal() const {
    return cur_.kind == TokenKind::String || cur_.kind == TokenKind::Integer || cur_.kind == TokenKind::Decimal ||
           cur_.kind == TokenKind::Double || cur_.is_keyword("TRUE") || cur_.is_keyword("FALSE");
  }

  Literal literal() {
    switch (cur_.kind) {
      case TokenKind::String: {
        std::string value = take().value;
        if (cur_.kind == TokenKind::LangTag) {
          std::string tag = take().value;
          Direction dir = Direction::None;
          if (auto dd = tag.find("--"); dd != std::string::npos) {
            // The lexer produces only `--ltr` and `--rtl`, so any suffix other than "ltr" is taken
            // as right-to-left. The tag keeps only the part before `--`.
            dir = tag.substr(dd + 2) == "ltr" ? Direction::Ltr : Direction::Rtl;
            tag.resize(dd);
          }
          return Literal::lang(std::move(value), std::move(tag), dir);
        }
        // The datatype after `^^` is read with iri(), so a prefixed datatype needs a declared
        // prefix.
        if (accept_punct("^^")) return Literal{std::move(value), iri().iri, {}, Direction::None};
        return Literal::simple(std::move(value));
      }
      // Numeric literals keep their text as written, sign included, as the lexical form.
      case TokenKind::Integer: return Literal::typed(take().value, kXsdInteger);
      case TokenKind::Decimal: return Literal::typed(take().value, kXsdDecimal);
      case TokenKind::Double: return Literal::typed(take().value, kXsdDouble);
      default: break;
    }
    if (cur_.is_keyword("TRUE") || cur_.is_keyword("FALSE")) {
      // Keywords are case-insensitive; the literal's lexical form is the canonical one.
      return Literal::typed(take().is_keyword("TRUE") ? "true" : "false", kXsdBoolean);
    }
    unexpected("a literal");
  }

  NamedNodePattern var_or_iri() {
    if (cur_.kind == TokenKind::Var) return variable();
    return iri();
  }

  // ---- queries -----------------------------------------------------------------------

  Query construct_query() {
    // Two forms. The full form is `CONSTRUCT { template } FROM... WHERE {...}`. The short form
    // `CONSTRUCT WHERE { triples }` uses the same triples as both the template and a plain Bgp
    // pattern.
    advance();
    Query q;
    q.form = Query::Form::Construct;
    AggScope scope;
    if (cur_.is_punct("{")) {
      Nest nest(*this);
      advance();
      // Template context: no property paths, so the block fills only the sink's run.
      q.construct_template = triples_template_block(Ctx::Template, "}");
      expect_punct("}");
      q.dataset = dataset_clauses("FROM");
      GraphPattern where = where_clause();
      q.pattern = modifiers(std::move(where), nullptr, scope);
    } else {
      q.dataset = dataset_clauses("FROM");
      expect_keyword("WHERE");
      Nest nest(*this);
      expect_punct("{");
      auto triples = triples_template_block(Ctx::Template, "}");
      expect_punct("}");
      // Copied, not moved, because the same triples are then moved into the WHERE Bgp.
      q.construct_template = triples;
      GraphPattern where = GraphPattern{Bgp{std::move(triples)}};
      q.pattern = modifiers(std::move(where), nullptr, scope);
    }
    return q;
  }

  Query describe_query() {
    advance();
    Query q;
    q.form = Query::Form::Describe;
    // Either `*` or at least one variable or IRI; the loop ends at the first token that is
    // neither.
    if (!accept_punct("*")) {
      do q.describe.push_back(var_or_iri());
      while (cur_.kind == TokenKind::Var || at_iri());
    }
    q.dataset = dataset_clauses("FROM");
    // WHERE is optional for DESCRIBE; without it the pattern stays the empty BGP.
    GraphPattern where = empty_bgp();
    if (cur_.is_keyword("WHERE") || cur_.is_punct("{")) where = where_clause();
    AggScope scope;
    q.pattern = modifiers(std::move(where), nullptr, scope);
    return q;
  }

  Query ask_query() {
    advance();
    Query q;
    q.form = Query::Form::Ask;
    q.dataset = dataset_clauses("FROM");
    GraphPattern where = where_clause();
    AggScope scope;
    q.pattern = modifiers(std::move(where), nullptr, scope);
    return q;
  }

  // `word` is FROM for queries and USING for updates. Returns nullopt when no clause appears, and
  // `named` stays unset unless a NAMED clause is read.
  std::optional<QueryDataset> dataset_clauses(std::string_view word) {
    std::optional<QueryDataset> ds;
    while (cur_.is_keyword(word)) {
      advance();
      if (!ds) ds.emplace();
      if (accept_keyword("NAMED")) {
        if (!ds->named) ds->named.emplace();
        ds->named->push_back(iri());
      } else {
        ds->default_graphs.push_back(iri());
      }
    }
    return ds;
  }

  // WHERE is optional before the group of SELECT, ASK, DESCRIBE and full CONSTRUCT queries.
  GraphPattern where_clause() {
    accept_keyword("WHERE");
    return group_graph_pattern();
  }

  SelectClause select_clause() {
    expect_keyword("SELECT");
    SelectClause sel;
    if (accept_keyword("DISTINCT")) {
      sel.distinct = true;
    } else if (accept_keyword("REDUCED")) {
      sel.reduced = true;
    }
    // `*` ends the clause at once, so `SELECT * ?x` leaves `?x` to the caller to reject.
    if (cur_.is_punct("*")) {
      sel.star = true;
      sel.star_offset = cur_.start;
      advance();
      return sel;
    }
    while (cur_.kind == TokenKind::Var || cur_.is_punct("(")) {
      SelectItem item;
      // For a bare variable both offsets point at it; for an expression item, var_offset is moved
      // to the variable after AS.
      item.offset = item.var_offset = cur_.start;
      if (cur_.kind == TokenKind::Var) {
        item.var = variable();
      } else {
        Nest nest(*this);
        advance();
        item.expr = expression();
        expect_keyword("AS");
        item.var_offset = cur_.start;
        item.var = variable();
        expect_punct(")");
      }
      sel.items.push_back(std::move(item));
    }
    if (sel.items.empty()) unexpected("a variable, `(` or `*`");
    return sel;
  }

  // The select clause's aggregates are collected while it is parsed, so parse it with the
  // scope active; the WHERE clause that follows sees no aggregate scope.
  SelectClause select_clause_in(AggScope& scope) {
    // Saved and restored so the caller's scope, which is null at the top level, is back in place
    // when the WHERE clause is read.
    AggScope* saved = agg_;
    agg_ = &scope;
    SelectClause sel = select_clause();
    agg_ = saved;
    return sel;
  }

  // SELECT ... [FROM ...] WHERE ... modifiers VALUES, for the top level and for sub-selects.
  GraphPattern select_full(bool top, std::optional<QueryDataset>* dataset) {
    AggScope scope;
    SelectClause sel = select_clause_in(scope);
    // Only the top level reads FROM; a sub-select passes no dataset slot and has no FROM clause.
    if (top) *dataset = dataset_clauses("FROM");
    // Variables logged from here on come from the WHERE clause, since the select clause was read
    // before it.
    std::size_t log_start = var_log_.size();
    GraphPattern where = where_clause();
    // The WHERE clause's variables in text order, repeats included, for the column order of SELECT
    // *.
    std::vector<std::string> text_order(var_log_.begin() + static_cast<std::ptrdiff_t>(log_start), var_log_.end());
    return modifiers(std::move(where), &sel, scope, &text_order);
  }

  // Solution modifiers and the trailing VALUES, nested as the standard translation nests them.
  GraphPattern modifiers(GraphPattern p, SelectClause* sel, AggScope& scope,
                         const std::vector<std::string>* text_order = nullptr) {
    AggScope* saved = agg_;
    // One Chain counts every node this level wraps around the pattern, and it returns them all
    // when modifiers returns.
    Chain chain(*this);  // the Extends and conjunctions built here
    // GROUP BY
    std::vector<Variable> group_vars;
    bool has_group_by = false;
    if (cur_.is_keyword("GROUP")) {
      has_group_by = true;
      advance();
      expect_keyword("BY");
      // Aggregates are not allowed in grouping conditions, so the scope is switched off while they
      // are read.
      agg_ = nullptr;
      do {
        if (cur_.kind == TokenKind::Var) {
          group_vars.push_back(variable());
        } else if (cur_.is_punct("(")) {
          Nest nest(*this);
          advance();
          Expression e = expression();
          if (accept_keyword("AS")) {
            const Token at = cur_;
            Variable v = variable();
            // `(expr AS ?v)` may not rebind a variable already bound by the pattern.
            if (contains(in_scope_variables(p), v.name)) fail_at(at, "variable " + shown_var(v.name) + " is already in scope");
            expect_punct(")");
            p = GraphPattern{Extend{std::move(p), v, std::move(e)}};
            chain.link();
            group_vars.push_back(std::move(v));
          } else {
            expect_punct(")");
            // `(?x)` groups by ?x directly with no Extend; any other bracketed expression gets an
            // invented `~grpN` variable.
            if (e.kind == Expression::Kind::Variable) {
              group_vars.push_back(e.variable);
            } else {
              Variable v{"~grp" + std::to_string(next_invented_++)};
              p = GraphPattern{Extend{std::move(p), v, std::move(e)}};
              chain.link();
              group_vars.push_back(std::move(v));
            }
          }
        } else if (cur_.kind == TokenKind::Word || at_iri()) {
          Expression e = call_expression();
          Variable v{"~grp" + std::to_string(next_invented_++)};
          p = GraphPattern{Extend{std::move(p), v, std::move(e)}};
          chain.link();
          group_vars.push_back(std::move(v));
        } else {
          unexpected("a grouping condition");
        }
      } while (cur_.kind == TokenKind::Var || cur_.is_punct("(") || (cur_.kind == TokenKind::Word && !at_modifier_keyword()) || at_iri());
    }
    // HAVING and ORDER BY may use aggregates, which join the same scope as those of the SELECT
    // clause.
    agg_ = &scope;
    // HAVING
    std::vector<Expression> having;
    if (accept_keyword("HAVING")) {
      do {
        having.push_back(constraint());
        // One link for each HAVING condition, which covers the And nodes conjunction builds for
        // them.
        chain.link();
      }
      while (cur_.is_punct("(") || (cur_.kind == TokenKind::Word && !at_modifier_keyword()) || at_iri());
    }
    // ORDER BY
    std::vector<OrderCondition> order;
    if (cur_.is_keyword("ORDER")) {
      advance();
      expect_keyword("BY");
      do {
        OrderCondition c;
        if (cur_.is_keyword("ASC") || cur_.is_keyword("DESC")) {
          c.descending = take().is_keyword("DESC");
          // ASC and DESC must be followed by a bracketed expression.
          if (!cur_.is_punct("(")) unexpected("`(`");
          c.expr = bracketted();
        } else if (cur_.kind == TokenKind::Var) {
          c.expr = var_expr(variable());
        } else {
          // Anything else must be a bracketed expression or a function or builtin call.
          c.expr = constraint();
        }
        order.push_back(std::move(c));
      } while (cur_.kind == TokenKind::Var || cur_.is_punct("(") ||
               (cur_.kind == TokenKind::Word && !at_modifier_keyword()) || at_iri());
    }
    agg_ = saved;
    // LIMIT / OFFSET, in either order
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> limit;
    bool has_offset = false;
    // Two passes accept LIMIT and OFFSET in either order, each at most once; a repeat is left in
    // place for the caller to reject.
    for (int i = 0; i < 2; ++i) {
      if (!limit && cur_.is_keyword("LIMIT")) {
        advance();
        limit = unsigned_integer();
      } else if (!has_offset && cur_.is_keyword("OFFSET")) {
        advance();
        offset = unsigned_integer();
        has_offset = true;
      }
    }
    // Trailing VALUES (top level and sub-selects alike).
    std::optional<GraphPattern> values;
    if (cur_.is_keyword("VALUES")) values = inline_data();

    // Grouped when GROUP BY, HAVING or any aggregate is present. `SELECT (COUNT(*) AS ?n) WHERE
    // {...}` forms one group with no grouping variables.
    bool grouped = has_group_by || !scope.aggregates.empty() || !having.empty();
    if (grouped) {
      std::vector<std::string> gv;
      for (const auto& v : group_vars) gv.push_back(v.name);
      if (sel && sel->star) fail_at_offset(sel->star_offset, "SELECT * is not allowed with GROUP BY or aggregates");
      if (sel) {
        // Projected variables and the variables of SELECT expressions must be grouped (or
        // bound by an earlier SELECT expression).
        std::vector<std::string> allowed = gv;
        for (const auto& item : sel->items) {
          std::vector<std::string> used;
          if (item.expr) {
            // Aggregates were replaced by `~aggN` variables while parsing, so in `(COUNT(?x) AS
            // ?n)` only ~agg0 is read, and ?x does not need to be grouped.
            expression_vars(*item.expr, used);
          } else {
            used.push_back(item.var.name);
          }
          for (const auto& u : used) {
            // Invented `~` variables (aggregates and grouping expressions) are always allowed.
            if (u.starts_with("~") || contains(allowed, u)) continue;
            fail_at_offset(item.offset, "variable " + shown_var(u) + " is neither grouped nor aggregated");
          }
          // A later item may use this item's variable: with GROUP BY ?g, `?g (COUNT(?x) AS ?n)
          // ((?n+1) AS ?m)` is accepted.
          if (item.expr) allowed.push_back(item.var.name);
        }
      }
      // Group wraps the pattern, and HAVING becomes a Filter over the Group.
      p = GraphPattern{Group{std::move(p), std::move(group_vars), std::move(scope.aggregates)}};
      if (!having.empty()) p = GraphPattern{Filter{conjunction(std::move(having)), std::move(p)}};
    }
    // The trailing VALUES is joined after grouping, before the SELECT expressions are bound.
    if (values) p = boxed_join(std::move(p), std::move(*values));
    if (sel) {
      std::vector<std::string> scope_now = in_scope_variables(p);
      std::vector<std::string> projected;
      // SELECT expressions become Extends in clause order. Binding a variable already in scope or
      // already projected fails, as does a bare variable listed twice.
      for (auto& item : sel->items) {
        if (item.expr) {
          if (contains(scope_now, item.var.name) || contains(projected, item.var.name))
            fail_at_offset(item.var_offset, "variable " + shown_var(item.var.name) + " is already in scope");
          p = GraphPattern{Extend{std::move(p), item.var, std::move(*item.expr)}};
          chain.link();
          scope_now.push_back(item.var.name);
        } else if (contains(projected, item.var.name)) {
          fail_at_offset(item.offset, "variable " + shown_var(item.var.name) + " is projected twice");
        }
        projected.push_back(item.var.name);
      }
    }
    // ORDER BY is applied after the SELECT expressions, so ordering may use their variables even
    // though it was parsed earlier.
    if (!order.empty()) p = GraphPattern{OrderBy{std::move(p), std::move(order)}};
    if (sel) {
      std::vector<Variable> vars;
      if (sel->star) {
        std::vector<std::string> names = in_scope_variables(p);
        // Invented `~` variables are never shown as columns.
        std::erase_if(names, [](const std::string& n) { return n.starts_with("~"); });
        // Columns in order of first appearance in the text of the WHERE clause.
        std::vector<std::string> ordered;
        if (text_order) {
          std::unordered_set<std::string> wanted(names.begin(), names.end());
          for (const auto& n : *text_order) {
            // erase returns 1 only the first time, so each name is placed once at its first
            // appearance. Names missing from the log, such as those of the trailing VALUES, follow
            // in scope order.
            if (wanted.erase(n)) ordered.push_back(n);
          }
          for (const auto& n : names)
            if (wanted.count(n)) ordered.push_back(n);
        } else {
          ordered = names;
        }
        for (auto& n : ordered) vars.push_back(Variable{std::move(n)});
      } else {
        for (const auto& item : sel->items) vars.push_back(item.var);
      }
      // Project comes first, then Distinct or Reduced, and Slice outermost.
      p = GraphPattern{Project{std::move(p), std::move(vars)}};
      if (sel->distinct) p = GraphPattern{Distinct{std::move(p)}};
      if (sel->reduced) p = GraphPattern{Reduced{std::move(p)}};
    }
    // A Slice is built whenever LIMIT or OFFSET is written, even as `OFFSET 0`.
    if (has_offset || limit) p = GraphPattern{Slice{std::move(p), offset, limit}};
    return p;
  }

  [[noreturn]] void fail_at_offset(std::size_t offset, std::string msg) {
    throw Failure{SyntaxError{offset, false, std::move(msg)}};
  }

  bool at_modifier_keyword() const {
    return cur_.is_keyword("HAVING") || cur_.is_keyword("ORDER") || cur_.is_keyword("LIMIT") ||
           cur_.is_keyword("OFFSET") || cur_.is_keyword("VALUES") || cur_.is_keyword("GROUP");
  }

  std::uint64_t unsigned_integer() {
    // The lexer keeps a sign in the Integer text, so `LIMIT -1` and `LIMIT +1` are rejected here.
    if (cur_.kind != TokenKind::Integer || cur_.value[0] == '+' || cur_.value[0] == '-') unexpected("an integer");
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(cur_.value.data(), cur_.value.data() + cur_.value.size(), v);
    // from_chars reports values beyond uint64 range, and a partial parse fails too.
    if (ec != std::errc() || ptr != cur_.value.data() + cur_.value.size()) fail_here("integer out of range");
    advance();
    return v;
  }

  static Expression conjunction(std::vector<Expression> parts) {
    // Callers pass a non-empty list. [a, b, c] becomes And(And(a, b), c).
    Expression e = std::move(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) e = op(Expression::Kind::And, std::move(e), std::move(parts[i]));
    return e;
  }

  // ---- graph patterns ----------------------------------------------------------------

  // `own_filter`, when given, tells whether the group's own FILTERs wrap the result (and not
  // those of a group nested in it).
  GraphPattern group_graph_pattern(bool* own_filter = nullptr) {
    Nest nest(*this);
    expect_punct("{");
    GraphPattern p = empty_bgp();
    if (own_filter) *own_filter = false;
    // `{ SELECT ... }` is a sub-select; the group then has no FILTERs of its own, and own_filter
    // stays false.
    if (cur_.is_keyword("SELECT")) {
      p = select_full(false, nullptr);
    } else {
      p = group_graph_pattern_sub(own_filter);
    }
    expect_punct("}");
    return p;
  }

  static GraphPattern join(GraphPattern g, GraphPattern a) {
    // Joins with the empty BGP add no node, so `{}` and leading elements stay flat.
    if (is_empty_bgp(g)) return a;
    if (is_empty_bgp(a)) return g;
    return boxed_join(std::move(g), std::move(a));
  }

  bool at_triples_start() const {
    switch (cur_.kind) {
      case TokenKind::Var: case TokenKind::Iri: case TokenKind::PName: case TokenKind::BlankLabel:
      case TokenKind::String: case TokenKind::Integer: case TokenKind::Decimal: case TokenKind::Double:
        return true;
      case TokenKind::Punct:
        // `[` and `(` start a blank node list or collection as subject; `<<` starts a reified
        // triple and `<<(` a triple term.
        return cur_.value == "[" || cur_.value == "(" || cur_.value == "<<" || cur_.value == "<<(";
      case TokenKind::Word: return cur_.is_keyword("TRUE") || cur_.is_keyword("FALSE");
      default: return false;
    }
  }

  GraphPattern group_graph_pattern_sub(bool* own_filter = nullptr) {
    AggScope* saved = agg_;
    // Aggregates are not allowed in patterns; the scope is restored when the group ends.
    agg_ = nullptr;
    Chain chain(*this);
    GraphPattern g = empty_bgp();
    std::vector<Expression> filters;
    while (!cur_.is_punct("}")) {
      if (at_triples_start()) {
        g = join(std::move(g), triples_block());
        // Link before continue: the triples block took its own dots, so the shared link and dot
        // step below are skipped.
        chain.link();
        continue;  // the block consumed its own dots
      }
      if (cur_.is_punct("{")) {
        GraphPattern a = group_graph_pattern();
        Chain unions(*this);
        // UNIONs nest to the left: `{A} UNION {B} UNION {C}` gives Union(Union(A, B), C).
        while (accept_keyword("UNION")) {
          a = GraphPattern{Union{std::move(a), group_graph_pattern()}};
          unions.link();
        }
        g = join(std::move(g), std::move(a));
      } else if (accept_keyword("OPTIONAL")) {
        // Only the OPTIONAL group's own filters become the join condition, which sees the
        // variables of the left side; a nested group's filter stays inside it.
        bool filtered = false;
        // Only a Filter produced by the OPTIONAL group's own FILTERs is unpacked into the LeftJoin
        // condition.
        GraphPattern a = group_graph_pattern(&filtered);
        if (auto* f = filtered ? std::get_if<Filter>(&a.node) : nullptr) {
          Expression cond = std::move(f->condition);
          GraphPattern inner = std::move(*f->inner);
          g = GraphPattern{LeftJoin{std::move(g), std::move(inner), std::move(cond)}};
        } else {
          g = GraphPattern{LeftJoin{std::move(g), std::move(a), std::nullopt}};
        }
      } else if (accept_keyword("MINUS")) {
        g = GraphPattern{Minus{std::move(g), group_graph_pattern()}};
      } else if (accept_keyword("GRAPH")) {
        NamedNodePattern name = var_or_iri();
        g = join(std::move(g), GraphPattern{Graph{std::move(name), group_graph_pattern()}});
      } else if (accept_keyword("SERVICE")) {
        bool silent = accept_keyword("SILENT");
        NamedNodePattern name = var_or_iri();
        g = join(std::move(g), GraphPattern{Service{std::move(name), group_graph_pattern(), silent}});
      } else if (accept_keyword("FILTER")) {
        // FILTERs are gathered and wrap the whole group at its end, so `{ FILTER(?x) ?s ?p ?x }`
        // filters the triple that follows.
        filters.push_back(constraint());
        if (filters.size() > 1) chain.link();  // each further filter adds one `&&`
        accept_punct(".");
        continue;  // filters wrap the group once, at its end
      } else if (cur_.is_keyword("BIND")) {
        advance();
        Nest nest(*this);
        expect_punct("(");
        Expression e = expression();
        expect_keyword("AS");
        const Token at = cur_;
        Variable v = variable();
        // The variable may not already be bound by what precedes the BIND in this group; the
        // Extend then wraps everything read so far.
        if (contains(in_scope_variables(g), v.name)) fail_at(at, "variable " + shown_var(v.name) + " is already in scope");
        expect_punct(")");
        g = GraphPattern{Extend{std::move(g), std::move(v), std::move(e)}};
      } else if (cur_.is_keyword("VALUES")) {
        g = join(std::move(g), inline_data());
      } else {
        unexpected("a graph pattern or `}`");
      }
      chain.link();
      // The dot between elements is optional.
      accept_punct(".");
    }
    if (own_filter) *own_filter = !filters.empty();
    if (!filters.empty()) g = GraphPattern{Filter{conjunction(std::move(filters)), std::move(g)}};
    agg_ = saved;
    return g;
  }

  // Two forms: `VALUES ?x { 1 2 }`, where each value is a one-column row, and `VALUES (?x ?y) { (1
  // 2) (UNDEF 3) }`. An empty list `()` is allowed, and its rows must then be `()`.
  GraphPattern inline_data() {
    expect_keyword("VALUES");
    Values v;
    std::unordered_set<std::string> seen;
    auto add_var = [&] {
      const Token at = cur_;
      Variable var = variable();
      if (!seen.insert(var.name).second) fail_at(at, "variable " + shown_var(var.name) + " appears twice in VALUES");
      v.variables.push_back(std::move(var));
    };
    if (cur_.kind == TokenKind::Var) {
      add_var();
      expect_punct("{");
      while (!cur_.is_punct("}")) v.rows.push_back({data_block_value()});
      advance();
    } else {
      expect_punct("(");
      while (cur_.kind == TokenKind::Var) add_var();
      expect_punct(")");
      expect_punct("{");
      while (!cur_.is_punct("}")) {
        const Token at = cur_;
        expect_punct("(");
        std::vector<std::optional<TermPattern>> row;
        while (!cur_.is_punct(")")) row.push_back(data_block_value());
        // A row whose length differs from the variable count fails at its `(`: "VALUES row has 1
        // values for 2 variables".
        if (row.size() != v.variables.size())
          fail_at(at, "VALUES row has " + std::to_string(row.size()) + " values for " +
                          std::to_string(v.variables.size()) + " variables");
        advance();
        v.rows.push_back(std::move(row));
      }
      advance();
    }
    return GraphPattern{std::move(v)};
  }

  std::optional<TermPattern> data_block_value() {
    // UNDEF is stored as an empty value, meaning unbound. Variables and blank nodes are not
    // accepted here.
    if (accept_keyword("UNDEF")) return std::nullopt;
    if (at_iri()) return iri();
    if (at_literal()) return literal();
    if (cur_.is_punct("<<(")) return triple_term_data();
    unexpected("an IRI, a literal, a triple term or UNDEF");
  }

  // <<( iri (iri | a) object )>> with ground positions only (VALUES rows).
  TermPattern triple_term_data() {
    Nest nest(*this);
    expect_punct("<<(");
    // Only ground terms: an IRI subject, an IRI or `a` predicate, and an object that is an IRI, a
    // literal or another triple term.
    TermPattern s = iri();
    NamedNodePattern p = verb_iri_only();
    TermPattern o = [&]() -> TermPattern {
      if (cur_.is_punct("<<(")) return triple_term_data();
      if (at_iri()) return iri();
      if (at_literal()) return literal();
      unexpected("an IRI, a literal or a triple term");
    }();
    expect_punct(")>>");
    return Box<TripleTerm>(TripleTerm{std::move(s), std::move(p), std::move(o)});
  }

  NamedNodePattern verb_iri_only() {
    // `a` matches only in lower case; it is compared as written, not as a keyword.
    if (cur_.kind == TokenKind::Word && cur_.value == "a") {
      advance();
      return NamedNode{std::string(kRdfType)};
    }
    return iri();
  }

  // ---- triples -----------------------------------------------------------------------

  // A triples block of a WHERE pattern: runs of ordinary triples become Bgps, each path
  // triple its own Path node, joined left to right in text order.
  GraphPattern triples_block() {
    TripleSink sink;
    Ctx saved = ctx_;
    // WHERE triples are always read in Pattern context with label tracking on, whatever context
    // the caller was in.
    ctx_ = Ctx::Pattern;
    in_triples_block_ = true;
    while (true) {
      triples_same_subject(sink);
      if (!accept_punct(".")) {
        // Two triples need a dot between them.
        if (at_triples_start()) unexpected("`.`");
        break;
      }
      // A trailing dot is allowed; the block ends at the first token that cannot start a triple,
      // such as FILTER or `}`.
      if (!at_triples_start()) break;
    }
    in_triples_block_ = false;
    // This block's labels become closed, so a later block that reuses one fails in labelled_bnode.
    closed_labels_.insert(block_labels_.begin(), block_labels_.end());
    block_labels_.clear();
    ctx_ = saved;
    sink.flush();
    GraphPattern g = empty_bgp();
    Chain chain(*this);
    // The parts are joined left to right; join drops the leading empty BGP, so one part returns as
    // is.
    for (auto& part : sink.parts) {
      g = join(std::move(g), std::move(part));
      chain.link();
    }
    return g;
  }

  // Triples of a template or data block up to `end` (not consumed).
  std::vector<TriplePattern> triples_template_block(Ctx ctx, std::string_view end) {
    TripleSink sink;
    Ctx saved = ctx_;
    ctx_ = ctx;
    // Stops at `end` or at any token that cannot start a triple; the caller expects the closing
    // token.
    while (!cur_.is_punct(end) && at_triples_start()) {
      triples_same_subject(sink);
      if (!accept_punct(".")) break;
    }
    ctx_ = saved;
    // Outside Pattern context verb() never yields a path, so `parts` stays empty and `run` holds
    // every triple.
    return std::move(sink.run);
  }

  void triples_same_subject(TripleSink& out) {
    if (cur_.is_punct("<<")) {
      TermPattern s = reified_triple(out);
      // A reified triple or a non-empty `[...]` or `(...)` may stand alone as a triple, so the
      // property list is optional here.
      if (at_verb_start()) property_list_not_empty(s, out);
      return;
    }
    // The peek tells `[]` and `()`, plain terms read by var_or_term, from a blank node property
    // list or a collection.
    if ((cur_.is_punct("[") && !peek_next().is_punct("]")) || (cur_.is_punct("(") && !peek_next().is_punct(")"))) {
      TermPattern s = triples_node(out);
      if (at_verb_start()) property_list_not_empty(s, out);
      return;
    }
    const Token subject_at = cur_;
    TermPattern s = var_or_term(/*subject=*/true);
    // In data a literal or triple term subject is rejected; variables were already refused by
    // variable().
    if ((ctx_ == Ctx::InsertData || ctx_ == Ctx::DeleteData) &&
        !(std::holds_alternative<NamedNode>(s) || std::holds_alternative<BlankNode>(s)))
      fail_at(subject_at, "the subject of data must be an IRI or a blank node");
    if (!at_verb_start()) unexpected("a predicate");
    property_list_not_empty(s, out);
  }

  bool at_verb_start() const {
    if (cur_.kind == TokenKind::Var || at_iri()) return true;
    if (cur_.kind == TokenKind::Word && cur_.value == "a") return true;
    // `^`, `(` and `!` can only start a property path, so they count as verbs in WHERE patterns
    // only.
    if (ctx_ == Ctx::Pattern) return cur_.is_punct("^") || cur_.is_punct("(") || cur_.is_punct("!");
    return false;
  }

  // A verb is an IRI / `a` / variable (ordinary triple), or a path (Pattern context only).
  struct Verb {
    std::optional<NamedNodePattern> simple;
    std::optional<PropertyPath> path;
  };

  Verb verb() {
    if (cur_.kind == TokenKind::Var) return Verb{variable(), std::nullopt};
    if (ctx_ != Ctx::Pattern) {
      if (cur_.kind == TokenKind::Word && cur_.value == "a") {
        advance();
        return Verb{NamedNode{std::string(kRdfType)}, std::nullopt};
      }
      if (!at_iri()) unexpected("a predicate");
      return Verb{iri(), std::nullopt};
    }
    PropertyPath p = path();
    // A path that is a single IRI or `a` is stored as an ordinary triple, so it stays in the Bgp
    // run.
    if (p.kind == PropertyPath::Kind::Link) return Verb{std::move(p.iri), std::nullopt};
    return Verb{std::nullopt, std::move(p)};
  }

  void property_list_not_empty(const TermPattern& subject, TripleSink& out) {
    while (true) {
      const Token verb_at = cur_;
      Verb v = verb();
      while (true) {
        const Token obj_at = cur_;
        TermPattern o = graph_node(out);
        if (v.simple) {
          // The subject is copied into each triple of the list.
          out.push(TriplePattern{subject, *v.simple, o});
        } else {
          out.push(PathPattern{subject, *v.path, o});
        }
        // An annotation attaches to the triple just pushed, one object at a time: `:s :p :o1 ~ :r,
        // :o2` reifies only the first triple.
        if (cur_.is_punct("~") || cur_.is_punct("{|")) {
          if (!v.simple) fail_at(verb_at, "a property path cannot be annotated");
          annotation(subject, *v.simple, o, obj_at, out);
        }
        if (!accept_punct(",")) break;
      }
      if (!accept_punct(";")) return;
      // Repeated `;` are skipped; a trailing `;` before `.` or `]` ends the list.
      while (accept_punct(";")) {
      }
      if (!at_verb_start()) return;
    }
  }

  TermPattern triple_term_for(const TermPattern& s, const NamedNodePattern& p, const TermPattern& o,
                              const Token& at) {
    if (std::holds_alternative<Literal>(s)) fail_at(at, "the subject of a triple term cannot be a literal");
    return Box<TripleTerm>(TripleTerm{s, p, o});
  }

  // `~ r` and `{| ... |}` after an object: reifier triples, then the annotation's triples.
  void annotation(const TermPattern& s, const NamedNodePattern& p, const TermPattern& o, const Token& at,
                  TripleSink& out) {
    // After `~ r`, a following `{|` takes r as its subject rather than a fresh blank node, and the
    // reifies triple is not emitted twice. `:s :p :o ~ :r {| :q 1 |}` yields `:r rdf:reifies <<(
    // :s :p :o )>>` and `:r :q 1`.
    std::optional<TermPattern> pending;  // a reifier not yet used by a block
    while (true) {
      if (cur_.is_punct("~")) {
        const Token tilde = take();
        TermPattern r = reifier_id(tilde);
        out.push(TriplePattern{r, NamedNode{std::string(kRdfReifies)}, triple_term_for(s, p, o, at)});
        pending = r;
      } else if (cur_.is_punct("{|")) {
        Nest nest(*this);
        const Token open = take();
        TermPattern r = pending ? *pending : TermPattern(fresh_bnode(open));
        if (!pending)
          out.push(TriplePattern{r, NamedNode{std::string(kRdfReifies)}, triple_term_for(s, p, o, at)});
        pending.reset();
        if (!at_verb_start()) unexpected("a predicate");
        property_list_not_empty(r, out);
        expect_punct("|}");
      } else {
        return;
      }
    }
  }

  TermPattern reifier_id(const Token& tilde) {
    if (cur_.kind == TokenKind::Var) return variable();
    if (at_iri()) return iri();
    if (cur_.kind == TokenKind::BlankLabel) return labelled_bnode();
    if (cur_.is_punct("[") && peek_next().is_punct("]")) {
      const Token at = take();
      advance();
      return fresh_bnode(at);
    }
    // A `~` with no identifier after it consumes nothing more and gets a fresh blank node, whose
    // errors point at the `~`.
    return fresh_bnode(tilde);
  }

  // << s p o [~ r] >>: emits `r rdf:reifies <<( s p o )>>` and denotes r.
  TermPattern reified_triple(TripleSink& out) {
    // Nested reified triples emit their reifies triples first, so inner ones come before outer
    // ones in the sink.
    Nest nest(*this);
    const Token open = take();
    TermPattern s = reified_position(out, true);
    NamedNodePattern p = simple_verb();
    TermPattern o = reified_position(out, false);
    // The reifier is the identifier after `~` if given, otherwise a fresh blank node.
    TermPattern r = fresh_or_reifier(open);
    expect_punct(">>");
    out.push(TriplePattern{r, NamedNode{std::string(kRdfReifies)}, triple_term_for(s, p, o, open)});
    return r;
  }

  TermPattern fresh_or_reifier(const Token& open) {
    if (cur_.is_punct("~")) {
      const Token tilde = take();
      return reifier_id(tilde);
    }
    return fresh_bnode(open);
  }

  NamedNodePattern simple_verb() {
    if (cur_.kind == TokenKind::Var) return variable();
    return verb_iri_only();
  }

  TermPattern reified_position(TripleSink& out, bool subject) {
    if (cur_.is_punct("<<")) return reified_triple(out);
    if (cur_.is_punct("<<(")) return triple_term();
    if (cur_.kind == TokenKind::Var) return variable();
    if (at_iri()) return iri();
    if (cur_.kind == TokenKind::BlankLabel) return labelled_bnode();
    if (cur_.is_punct("[") && peek_next().is_punct("]")) {
      const Token at = take();
      advance();
      return fresh_bnode(at);
    }
    // A literal is allowed only in object position; collections and non-empty `[...]` are not
    // accepted inside `<< >>`.
    if (!subject && at_literal()) return literal();
    unexpected(subject ? "an IRI, a blank node, a variable or a reified triple"
                       : "an IRI, a blank node, a literal, a variable, a triple term or a reified triple");
  }

  // <<( s p o )>> in a pattern, template or data.
  TermPattern triple_term() {
    Nest nest(*this);
    expect_punct("<<(");
    TermPattern s = [&]() -> TermPattern {
      // A triple term has no reifier and emits no triples; it denotes the triple itself. In data a
      // nested triple term cannot be the subject.
      if (cur_.is_punct("<<(") && ctx_ != Ctx::InsertData && ctx_ != Ctx::DeleteData) return triple_term();
      if (cur_.kind == TokenKind::Var) return variable();
      if (at_iri()) return iri();
      if (cur_.kind == TokenKind::BlankLabel) return labelled_bnode();
      if (cur_.is_punct("[") && peek_next().is_punct("]")) {
        const Token at = take();
        advance();
        return fresh_bnode(at);
      }
      unexpected("an IRI, a blank node, a variable or a triple term");
    }();
    NamedNodePattern p = simple_verb();
    TermPattern o = [&]() -> TermPattern {
      if (cur_.is_punct("<<(")) return triple_term();
      if (cur_.kind == TokenKind::Var) return variable();
      if (at_iri()) return iri();
      if (cur_.kind == TokenKind::BlankLabel) return labelled_bnode();
      if (cur_.is_punct("[") && peek_next().is_punct("]")) {
        const Token at = take();
        advance();
        return fresh_bnode(at);
      }
      if (at_literal()) return literal();
      unexpected("an IRI, a blank node, a literal, a variable or a triple term");
    }();
    expect_punct(")>>");
    return Box<TripleTerm>(TripleTerm{std::move(s), std::move(p), std::move(o)});
  }

  // VarOrTerm, including `[]`, `()` (rdf:nil) and triple terms.
  TermPattern var_or_term(bool subject) {
    if (cur_.kind == TokenKind::Var) return variable();
    if (at_iri()) return iri();
    if (cur_.kind == TokenKind::BlankLabel) return labelled_bnode();
    // Only the empty forms `[]` and `()` are read here; the non-empty forms go through
    // triples_node.
    if (cur_.is_punct("[")) {
      const Token at = take();
      expect_punct("]");
      return fresh_bnode(at);
    }
    if (cur_.is_punct("(")) {
      advance();
      expect_punct(")");
      return NamedNode{std::string(kRdfNil)};
    }
    if (cur_.is_punct("<<(")) return triple_term();
    if (at_literal()) return literal();
    unexpected(subject ? "a subject" : "an object");
  }

  // GraphNode / GraphNodePath: a term, a blank node property list, a collection, a reified triple.
  TermPattern graph_node(TripleSink& out) {
    if (cur_.is_punct("<<")) return reified_triple(out);
    // Same split as triples_same_subject: a non-empty `[` or `(` builds triples, and the empty
    // forms are plain terms.
    if ((cur_.is_punct("[") && !peek_next().is_punct("]")) || (cur_.is_punct("(") && !peek_next().is_punct(")")))
      return triples_node(out);
    return var_or_term(false);
  }

  // [ p o ; ... ] or ( items ), whose triples are emitted before the triple that uses them.
  TermPattern triples_node(TripleSink& out) {
    Nest nest(*this);
    const Token open = take();
    if (open.is_punct("[")) {
      TermPattern b = fresh_bnode(open);
      // `[` must hold at least one predicate, since `[]` never reaches here.
      if (!at_verb_start()) unexpected("a predicate");
      property_list_not_empty(b, out);
      expect_punct("]");
      return b;
    }
    // Collection: _:l1 rdf:first item1; rdf:rest _:l2 ... rdf:rest rdf:nil.
    std::vector<TermPattern> items;
    while (!cur_.is_punct(")")) items.push_back(graph_node(out));
    advance();
    std::vector<TermPattern> nodes;
    // One fresh blank node per item. `( 1 2 )` gives b0 first 1, b0 rest b1, b1 first 2, b1 rest
    // nil, and returns b0.
    for (std::size_t i = 0; i < items.size(); ++i) nodes.push_back(fresh_bnode(open));
    for (std::size_t i = 0; i < items.size(); ++i) {
      out.push(TriplePattern{nodes[i], NamedNode{std::string(kRdfFirst)}, std::move(items[i])});
      TermPattern rest = i + 1 < items.size() ? nodes[i + 1] : TermPattern(NamedNode{std::string(kRdfNil)});
      out.push(TriplePattern{nodes[i], NamedNode{std::string(kRdfRest)}, std::move(rest)});
    }
    // Never empty: callers come here only when the token after `(` is not `)`.
    return nodes[0];
  }

  // ---- property paths ----------------------------------------------------------------

  PropertyPath path() {
    Nest nest(*this);
    PropertyPath p = path_sequence();
    // `|` binds loosest and nests to the left, with one link per alternative; `/` binds tighter,
    // then `^`, then the postfix operators.
    while (accept_punct("|")) {
      p = PropertyPath{PropertyPath::Kind::Alternative, {}, {std::move(p), path_sequence()}, {}};
      nest.link();
    }
    return p;
  }

  PropertyPath path_sequence() {
    Nest nest(*this);
    PropertyPath p = path_elt_or_inverse();
    while (accept_punct("/")) {
      p = PropertyPath{PropertyPath::Kind::Sequence, {}, {std::move(p), path_elt_or_inverse()}, {}};
      nest.link();
    }
    return p;
  }

  PropertyPath path_elt_or_inverse() {
    // `^` applies to one element with its postfix, so `^:p+` is the inverse of `:p+`.
    if (accept_punct("^")) return PropertyPath{PropertyPath::Kind::Inverse, {}, {path_elt()}, {}};
    return path_elt();
  }

  PropertyPath path_elt() {
    PropertyPath p = path_primary();
    // A `?` directly before a variable name was read as a variable; only free `?`, `*`, `+` here.
    if (cur_.is_punct("?")) {
      advance();
      return PropertyPath{PropertyPath::Kind::ZeroOrOne, {}, {std::move(p)}, {}};
    }
    if (cur_.is_punct("*")) {
      advance();
      return PropertyPath{PropertyPath::Kind::ZeroOrMore, {}, {std::move(p)}, {}};
    }
    if (cur_.is_punct("+")) {
      advance();
      return PropertyPath{PropertyPath::Kind::OneOrMore, {}, {std::move(p)}, {}};
    }
    return p;
  }

  PropertyPath path_primary() {
    if (cur_.kind == TokenKind::Word && cur_.value == "a") {
      advance();
      return PropertyPath{PropertyPath::Kind::Link, NamedNode{std::string(kRdfType)}, {}, {}};
    }
    if (at_iri()) return PropertyPath{PropertyPath::Kind::Link, iri(), {}, {}};
    if (accept_punct("!")) {
      PropertyPath p{PropertyPath::Kind::NegatedSet, {}, {}, {}};
      // Covers `!:p`, `!^:p`, `!(:p|^:q)` and the empty set `!()`.
      if (accept_punct("(")) {
        if (!cur_.is_punct(")")) {
          do p.negated.push_back(path_one_in_set());
          while (accept_punct("|"));
        }
        expect_punct(")");
      } else {
        p.negated.push_back(path_one_in_set());
      }
      return p;
    }
    if (cur_.is_punct("(")) {
      Nest nest(*this);
      advance();
      PropertyPath p = path();
      expect_punct(")");
      return p;
    }
    unexpected("a property path");
  }

  PropertyPath::NegatedItem path_one_in_set() {
    bool inverse = accept_punct("^");
    if (cur_.kind == TokenKind::Word && cur_.value == "a") {
      advance();
      return {NamedNode{std::string(kRdfType)}, inverse};
    }
    return {iri(), inverse};
  }

  // ---- expressions -------------------------------------------------------------------

  Expression constraint() {
    if (cur_.is_punct("(")) return bracketted();
    return call_expression();
  }

  // BuiltInCall or FunctionCall (FILTER, HAVING, ORDER BY, GROUP BY without brackets).
  Expression call_expression() {
    if (at_iri()) {
      const Token at = cur_;
      Expression e = iri_or_function();
      // A plain IRI is not a constraint; it must be followed by an argument list.
      if (e.kind != Expression::Kind::FunctionCall) fail_at(at, "expected a function call");
      return e;
    }
    if (cur_.kind == TokenKind::Word) {
      // An unknown word gives no call and falls through to the error.
      auto e = builtin_call();
      if (e) return std::move(*e);
    }
    unexpected("`(` or a function call");
  }

  Expression bracketted() {
    Nest nest(*this);
    expect_punct("(");
    Expression e = expression();
    expect_punct(")");
    return e;
  }

  Expression expression() {
    Nest nest(*this);
    Expression e = and_expression();
    // Precedence from loosest: `||`, `&&`, one comparison, `+` and `-`, `*` and `/`, unary,
    // primary. Every binary chain nests to the left.
    while (accept_punct("||")) {
      e = op(Expression::Kind::Or, std::move(e), and_expression());
      nest.link();
    }
    return e;
  }

  Expression and_expression() {
    Nest nest(*this);
    Expression e = relational();
    while (accept_punct("&&")) {
      e = op(Expression::Kind::And, std::move(e), relational());
      nest.link();
    }
    return e;
  }

  Expression relational() {
    Expression e = additive();
    using K = Expression::Kind;
    auto binary = [&](K k) {
      advance();
      return op(k, std::move(e), additive());
    };
    if (cur_.is_punct("=")) return binary(K::Equal);
    // A comparison is not chained: after one operator the result is returned. `!=` is stored as
    // Not(Equal), and NOT IN as Not(In).
    if (cur_.is_punct("!=")) return op(K::Not, binary(K::Equal));
    if (cur_.is_punct("<")) return binary(K::Less);
    if (cur_.is_punct(">")) return binary(K::Greater);
    if (cur_.is_punct("<=")) return binary(K::LessOrEqual);
    if (cur_.is_punct(">=")) return binary(K::GreaterOrEqual);
    if (cur_.is_keyword("IN")) {
      advance();
      // The tested value is argument 0 and the list members follow it.
      std::vector<Expression> args{std::move(e)};
      expression_list(args);
      return expr_of(K::In, std::move(args));
    }
    if (cur_.is_keyword("NOT")) {
      advance();
      expect_keyword("IN");
      std::vector<Expression> args{std::move(e)};
      expression_list(args);
      return op(K::Not, expr_of(K::In, std::move(args)));
    }
    return e;
  }

  void expression_list(std::vector<Expression>& out) {
    Nest nest(*this);
    expect_punct("(");
    // An empty list `()` is allowed; IF and sameTerm check their own counts.
    if (accept_punct(")")) return;
    do out.push_back(expression());
    while (accept_punct(","));
    expect_punct(")");
  }

  bool at_signed_number() const {
    return (cur_.kind == TokenKind::Integer || cur_.kind == TokenKind::Decimal || cur_.kind == TokenKind::Double) &&
           (cur_.value[0] == '+' || cur_.value[0] == '-');
  }

  Expression additive() {
    Nest nest(*this);
    Expression e = multiplicative();
    using K = Expression::Kind;
    while (true) {
      if (cur_.is_punct("+") || cur_.is_punct("-")) {
        K k = take().value == "+" ? K::Add : K::Subtract;
        e = op(k, std::move(e), multiplicative());
      } else if (at_signed_number()) {
        // `?a -1`: the sign is the operator, the number its right operand.
        K k = cur_.value[0] == '+' ? K::Add : K::Subtract;
        // The sign is stripped in place before literal() takes the token, so the literal is
        // unsigned. `?a -1*2` becomes Subtract(?a, Multiply(1, 2)).
        cur_.value.erase(0, 1);
        Expression rhs = literal_expr(literal());
        Chain chain(*this);
        while (cur_.is_punct("*") || cur_.is_punct("/")) {
          K m = take().value == "*" ? K::Multiply : K::Divide;
          rhs = op(m, std::move(rhs), unary());
          chain.link();
        }
        e = op(k, std::move(e), std::move(rhs));
      } else {
        return e;
      }
      nest.link();
    }
  }

  Expression multiplicative() {
    Nest nest(*this);
    Expression e = unary();
    using K = Expression::Kind;
    while (cur_.is_punct("*") || cur_.is_punct("/")) {
      K k = take().value == "*" ? K::Multiply : K::Divide;
      e = op(k, std::move(e), unary());
      nest.link();
    }
    return e;
  }

  // UnaryExpression := '!' UnaryExpression | '+' PrimaryExpression | '-' PrimaryExpression
  //                    | PrimaryExpression
  // A run of `!` is read in a loop; each one deepens the tree, so each counts as a link.
  Expression unary() {
    using K = Expression::Kind;
    // `!!?x` gives Not(Not(?x)). The loop keeps the run of `!` from recursing once per mark.
    if (cur_.is_punct("!")) {
      Chain chain(*this);
      std::size_t nots = 0;
      while (accept_punct("!")) {
        ++nots;
        chain.link();
      }
      Expression e = unary();
      for (std::size_t i = 0; i < nots; ++i) e = op(K::Not, std::move(e));
      return e;
    }
    // A sign takes a primary expression, not another unary one.
    if (accept_punct("+")) return op(K::UnaryPlus, primary());
    if (accept_punct("-")) return op(K::UnaryMinus, primary());
    return primary();
  }

  Expression primary() {
    if (cur_.is_punct("(")) return bracketted();
    if (cur_.is_punct("<<(")) return expr_triple_term();
    if (cur_.kind == TokenKind::Var) return var_expr(variable());
    if (at_iri()) return iri_or_function();
    if (at_literal()) return literal_expr(literal());
    if (cur_.kind == TokenKind::Word) {
      if (auto e = builtin_call()) return std::move(*e);
    }
    unexpected("an expression");
  }

  Expression expr_triple_term() {
    Nest nest(*this);
    expect_punct("<<(");
    // The subject must be a variable or an IRI, and the object cannot be a blank node.
    Expression s = cur_.kind == TokenKind::Var ? var_expr(variable()) : iri_expr(iri());
    NamedNodePattern p = simple_verb();
    Expression pe = std::holds_alternative<Variable>(p) ? var_expr(std::get<Variable>(p))
                                                        : iri_expr(std::get<NamedNode>(p));
    Expression o = [&]() -> Expression {
      if (cur_.is_punct("<<(")) return expr_triple_term();
      if (cur_.kind == TokenKind::Var) return var_expr(variable());
      if (at_iri()) return iri_expr(iri());
      if (at_literal()) return literal_expr(literal());
      unexpected("an IRI, a literal, a variable or a triple term");
    }();
    expect_punct(")>>");
    // The same as TRIPLE(s, p, o): one form for consumers to handle.
    Expression e = op(Expression::Kind::FunctionCall, std::move(s), std::move(pe), std::move(o));
    e.builtin = BuiltIn::Triple;
    return e;
  }

  Expression iri_or_function() {
    NamedNode n = iri();
    // An IRI followed by `(` is a function call; without it the IRI is a value.
    if (!cur_.is_punct("(")) return iri_expr(std::move(n));
    Nest nest(*this);
    advance();
    // DISTINCT as the first argument marks a custom aggregate, which needs an active aggregate
    // scope.
    if (cur_.is_keyword("DISTINCT")) {
      if (!agg_) fail_here("aggregate not allowed here");
      advance();
      Aggregate a;
      a.kind = Aggregate::Kind::Custom;
      a.distinct = true;
      a.iri = std::move(n);
      AggScope* saved = agg_;
      // The scope is switched off while the arguments are read, so aggregates cannot nest.
      agg_ = nullptr;
      a.expr = expression();
      // Further arguments of a custom aggregate have no meaning to us; they must still parse.
      while (accept_punct(",")) expression();
      agg_ = saved;
      expect_punct(")");
      return aggregate_var(std::move(a));
    }
    Expression e;
    e.kind = Expression::Kind::FunctionCall;
    e.iri = std::move(n);
    if (!accept_punct(")")) {
      do e.args.push_back(expression());
      while (accept_punct(","));
      expect_punct(")");
    }
    return e;
  }

  // Needs a non-null agg_; both callers check it first. The invented variable takes the
  // aggregate's place in the expression.
  Expression aggregate_var(Aggregate a) {
    Variable v{"~agg" + std::to_string(next_invented_++)};
    agg_->aggregates.emplace_back(v, std::move(a));
    return var_expr(std::move(v));
  }

  std::optional<Aggregate::Kind> aggregate_kind() const {
    using K = Aggregate::Kind;
    if (cur_.is_keyword("COUNT")) return K::Count;
    if (cur_.is_keyword("SUM")) return K::Sum;
    if (cur_.is_keyword("MIN")) return K::Min;
    if (cur_.is_keyword("MAX")) return K::Max;
    if (cur_.is_keyword("AVG")) return K::Avg;
    if (cur_.is_keyword("SAMPLE")) return K::Sample;
    if (cur_.is_keyword("GROUP_CONCAT")) return K::GroupConcat;
    return std::nullopt;
  }

  std::optional<Expression> builtin_call() {
    using K = Expression::Kind;
    if (auto kind = aggregate_kind()) {
      // Fails on the aggregate's name, for instance in a WHERE FILTER or a GROUP BY condition.
      if (!agg_) fail_here("aggregate not allowed here");
      Nest nest(*this);
      advance();
      expect_punct("(");
      Aggregate a;
      a.kind = *kind;
      a.distinct = accept_keyword("DISTINCT");
      AggScope* saved = agg_;
      agg_ = nullptr;
      // COUNT(*) leaves `expr` empty.
      if (*kind == Aggregate::Kind::Count && accept_punct("*")) {
        // COUNT(*)
      } else {
        a.expr = expression();
      }
      if (*kind == Aggregate::Kind::GroupConcat && accept_punct(";")) {
        expect_keyword("SEPARATOR");
        expect_punct("=");
        // The separator must be a string, in either the short or the long form.
        if (cur_.kind != TokenKind::String) unexpected("a string");
        a.separator = take().value;
      }
      agg_ = saved;
      expect_punct(")");
      return aggregate_var(std::move(a));
    }
    if (cur_.is_keyword("BOUND")) {
      Nest nest(*this);
      advance();
      expect_punct("(");
      Expression e;
      e.kind = K::Bound;
      e.variable = variable();
      expect_punct(")");
      return e;
    }
    // In operand position NOT can only start NOT EXISTS; NOT IN is read by relational after an
    // operand.
    if (cur_.is_keyword("EXISTS") || cur_.is_keyword("NOT")) {
      bool negated = take().is_keyword("NOT");
      if (negated) expect_keyword("EXISTS");
      Expression e;
      e.kind = K::Exists;
      AggScope* saved = agg_;
      agg_ = nullptr;
      // The EXISTS group gets no aggregate scope even when the call sits in HAVING.
      e.pattern = Box<GraphPattern>(group_graph_pattern());
      agg_ = saved;
      if (negated) return op(K::Not, std::move(e));
      return e;
    }
    if (cur_.is_keyword("IF")) {
      advance();
      std::vector<Expression> args;
      expression_list(args);
      if (args.size() != 3) fail_here("IF takes 3 arguments");
      return expr_of(K::If, std::move(args));
    }
    if (cur_.is_keyword("COALESCE")) {
      advance();
      std::vector<Expression> args;
      expression_list(args);
      return expr_of(K::Coalesce, std::move(args));
    }
    if (cur_.is_keyword("SAMETERM")) {
      const Token at = take();
      std::vector<Expression> args;
      expression_list(args);
      if (args.size() != 2) fail_at(at, "sameTerm takes 2 arguments");
      return expr_of(K::SameTerm, std::move(args));
    }
    std::string name = upper(cur_.value);
    for (const auto& spec : kBuiltIns) {
      if (spec.name != name) continue;
      const Token at = take();
      std::vector<Expression> args;
      if (!cur_.is_punct("(")) unexpected("`(`");
      expression_list(args);
      int n = static_cast<int>(args.size());
      // CONCAT's max of -1 means any count. SUBSTR with one argument fails with "... takes 2 or 3
      // arguments, got 1".
      if (n < spec.min_args || (spec.max_args >= 0 && n > spec.max_args)) {
        std::string count = spec.min_args == spec.max_args ? std::to_string(spec.min_args)
                            : spec.max_args < 0 ? "at least " + std::to_string(spec.min_args)
                                                : std::to_string(spec.min_args) + " or " + std::to_string(spec.max_args);
        fail_at(at, std::string(builtin_name(spec.builtin)) + " takes " + count + " argument" +
                        (spec.max_args == 1 && spec.min_args == 1 ? "" : "s") + ", got " + std::to_string(n));
      }
      Expression e;
      e.kind = K::FunctionCall;
      e.builtin = spec.builtin;
      e.args = std::move(args);
      // IRI() and URI() keep the base in force where the call is read, so a later BASE does not
      // change it.
      if ((spec.builtin == BuiltIn::Iri || spec.builtin == BuiltIn::Uri) && base_) e.iri = NamedNode{*base_};
      return e;
    }
    // An unknown word is no builtin; the caller decides whether that is an error.
    return std::nullopt;
  }

  // ---- updates -----------------------------------------------------------------------

  UpdateOperation update_operation() {
    if (cur_.is_keyword("LOAD")) {
      advance();
      Load l;
      l.silent = accept_keyword("SILENT");
      l.source = iri();
      if (accept_keyword("INTO")) {
        expect_keyword("GRAPH");
        l.destination = iri();
      }
      return l;
    }
    if (cur_.is_keyword("CLEAR") || cur_.is_keyword("DROP")) {
      bool drop = take().is_keyword("DROP");
      bool silent = accept_keyword("SILENT");
      GraphTarget t;
      if (accept_keyword("GRAPH")) {
        t.kind = GraphTarget::Kind::Graph;
        t.iri = iri();
      } else if (accept_keyword("DEFAULT")) {
        t.kind = GraphTarget::Kind::Default;
      } else if (accept_keyword("NAMED")) {
        t.kind = GraphTarget::Kind::Named;
      } else if (accept_keyword("ALL")) {
        t.kind = GraphTarget::Kind::All;
      } else {
        unexpected("GRAPH, DEFAULT, NAMED or ALL");
      }
      if (drop) return Drop{silent, t};
      return Clear{silent, t};
    }
    if (cur_.is_keyword("CREATE")) {
      advance();
      Create c;
      c.silent = accept_keyword("SILENT");
      expect_keyword("GRAPH");
      c.graph = iri();
      return c;
    }
    if (cur_.is_keyword("ADD") || cur_.is_keyword("MOVE") || cur_.is_keyword("COPY")) {
      Transfer t;
      const Token kw = take();
      t.kind = kw.is_keyword("ADD") ? Transfer::Kind::Add : kw.is_keyword("MOVE") ? Transfer::Kind::Move
                                                                                  : Transfer::Kind::Copy;
      t.silent = accept_keyword("SILENT");
      t.from = graph_or_default();
      expect_keyword("TO");
      t.to = graph_or_default();
      return t;
    }
    // The peek tells INSERT DATA from INSERT {...} WHERE without consuming INSERT.
    if (cur_.is_keyword("INSERT") && peek_next().is_keyword("DATA")) {
      advance();
      advance();
      return InsertData{quad_block(Ctx::InsertData)};
    }
    if (cur_.is_keyword("DELETE") && peek_next().is_keyword("DATA")) {
      advance();
      advance();
      return DeleteData{quad_block(Ctx::DeleteData)};
    }
    if (cur_.is_keyword("DELETE") && peek_next().is_keyword("WHERE")) {
      advance();
      advance();
      DeleteInsert d;
      // DELETE WHERE reads its quads as a delete template, so no blank nodes, and the same quads
      // become the WHERE pattern.
      d.delete_quads = quad_block(Ctx::DeleteTemplate);
      d.pattern = quad_pattern_as_where(d.delete_quads);
      return d;
    }
    std::optional<NamedNode> with;
    if (accept_keyword("WITH")) with = iri();
    DeleteInsert d;
    bool any = false;
    if (accept_keyword("DELETE")) {
      d.delete_quads = quad_block(Ctx::DeleteTemplate);
      any = true;
    }
    if (accept_keyword("INSERT")) {
      // The INSERT template allows blank nodes; DELETE templates do not.
      d.insert_quads = quad_block(Ctx::Template);
      any = true;
    }
    // At least one of DELETE and INSERT is required, and the message mentions WITH when it was
    // given.
    if (!any) unexpected(with ? "DELETE or INSERT" : "an update operation");
    d.using_dataset = dataset_clauses("USING");
    expect_keyword("WHERE");
    d.pattern = group_graph_pattern();
    // WITH gives its graph to every default-graph quad of both templates. If there is no USING, it
    // also becomes the only default graph of the dataset.
    if (with) {
      for (auto* quads : {&d.delete_quads, &d.insert_quads})
        for (auto& q : *quads)
          if (std::holds_alternative<DefaultGraph>(q.graph)) q.graph = *with;
      if (!d.using_dataset) d.using_dataset = QueryDataset{{*with}, std::nullopt};
    }
    return d;
  }

  GraphTarget graph_or_default() {
    GraphTarget t;
    // DEFAULT returns the GraphTarget as default-constructed; otherwise the GRAPH keyword is
    // optional before the IRI.
    if (accept_keyword("DEFAULT")) return t;
    accept_keyword("GRAPH");
    t.kind = GraphTarget::Kind::Graph;
    t.iri = iri();
    return t;
  }

  // '{' triples ( GRAPH name '{' triples '}' '.'? triples )* '}'
  std::vector<Quad> quad_block(Ctx ctx) {
    Nest nest(*this);
    expect_punct("{");
    std::vector<Quad> quads;
    // Every triple of a block becomes a quad tagged with that block's graph.
    auto add = [&](std::vector<TriplePattern> triples, const GraphName& g) {
      for (auto& t : triples) quads.push_back(Quad{std::move(t.subject), std::move(t.predicate), std::move(t.object), g});
    };
    add(triples_template_block(ctx, "}"), DefaultGraph{});
    while (cur_.is_keyword("GRAPH")) {
      advance();
      GraphName g = DefaultGraph{};
      if (cur_.kind == TokenKind::Var) {
        // Checked here as well as in variable(), so the data error points at the graph variable.
        if (ctx == Ctx::InsertData || ctx == Ctx::DeleteData) fail_here("variables are not allowed in data");
        g = variable();
      } else {
        g = iri();
      }
      Nest inner(*this);
      expect_punct("{");
      add(triples_template_block(ctx, "}"), g);
      expect_punct("}");
      // An optional dot after a GRAPH block, then more default-graph triples may follow.
      accept_punct(".");
      add(triples_template_block(ctx, "}"), DefaultGraph{});
    }
    expect_punct("}");
    return quads;
  }

  // DELETE WHERE: the quads read as a pattern, GRAPH blocks as GRAPH patterns, in order.
  static GraphPattern quad_pattern_as_where(const std::vector<Quad>& quads) {
    GraphPattern g = empty_bgp();
    std::size_t i = 0;
    while (i < quads.size()) {
      const GraphName& name = quads[i].graph;
      Bgp run;
      // Only consecutive quads with the same graph share a Bgp. Default triples, `GRAPH :g {...}`,
      // then more default triples give Bgp, Graph(:g, Bgp), Bgp, joined in that order.
      while (i < quads.size() && quads[i].graph == name) {
        run.triples.push_back(TriplePattern{quads[i].subject, quads[i].predicate, quads[i].object});
        ++i;
      }
      GraphPattern part{std::move(run)};
      if (auto* n = std::get_if<NamedNode>(&name)) {
        part = GraphPattern{Graph{*n, std::move(part)}};
      } else if (auto* v = std::get_if<Variable>(&name)) {
        part = GraphPattern{Graph{*v, std::move(part)}};
      }
      g = join(std::move(g), std::move(part));
    }
    return g;
  }

 public:
  // Public so query() can dispatch to it; it hands q.dataset to select_full to fill from FROM
  // clauses.
  Query select_entry() {
    Query q;
    q.form = Query::Form::Select;
    q.pattern = select_full(true, &q.dataset);
    return q;
  }

 private:
  // A view of the caller's text, used for messages; it must outlive the Run.
  std::string_view text_;
  // Positioned just past `cur_`; peek_next copies it to look one token further.
  Lexer lex_;
  // The single current token that every method looks at.
  Token cur_;
  // Seeded from the Parser and extended by the prologue; the last declaration of a name wins.
  std::unordered_map<std::string, std::string> prefixes_;
  std::optional<std::string> base_;
  // Selects what terms the triples readers accept; every switch saves and restores it.
  Ctx ctx_ = Ctx::Pattern;
  // Null where aggregates are forbidden; otherwise it points at the scope that collects them.
  AggScope* agg_ = nullptr;
  // Current number of Nests, checked against kMaxNesting.
  int depth_ = 0;
  // Total links of all live Chains, checked against kMaxHeight.
  int height_ = 0;
  std::uint64_t next_bnode_ = 0;
  // Shared by `~grpN` and `~aggN`, so no two invented variables of one parse share a name.
  std::uint64_t next_invented_ = 0;
  std::vector<std::string> var_log_;
  // Blank-node labels of the current update operation's INSERT DATA, and of all earlier
  // operations.
  std::unordered_set<std::string> op_labels_, request_labels_;
  // Labels of the triples block being read, and of the blocks finished before it.
  std::unordered_set<std::string> block_labels_, closed_labels_;
  // True only while triples_block runs; it switches on label tracking in labelled_bnode.
  bool in_triples_block_ = false;
};

}  // namespace

std::expected<void, std::string> Parser::declare_prefix(std::string_view name, std::string_view ns) {
  // The namespace is checked before use; a failure leaves the prefix list unchanged.
  if (auto bad = check_absolute_iri(ns)) return std::unexpected(*bad);
  // A name declared again replaces its namespace in place, so names stay unique and keep their
  // first order.
  for (auto& [n, v] : prefixes_) {
    if (n == name) {
      v = ns;
      return {};
    }
  }
  prefixes_.emplace_back(std::string(name), std::string(ns));
  return {};
}

std::expected<void, std::string> Parser::set_base(std::string_view base) {
  // Only an absolute IRI is accepted as the base; a failure keeps the previous base.
  if (auto bad = check_absolute_iri(base)) return std::unexpected(*bad);
  base_ = std::string(base);
  return {};
}

std::expected<Query, SyntaxError> Parser::parse_query(std::string_view text) const {
  try {
    // Each call builds its own Run from copies of the prefixes and base, so the Parser itself is
    // never changed by a parse.
    Run run(text, prefixes_, base_);
    return run.query();
  } catch (Failure& f) {
    // Only Failure is caught here; any other exception propagates to the caller.
    return std::unexpected(std::move(f.error));
  }
}

std::expected<Update, SyntaxError> Parser::parse_update(std::string_view text) const {
  try {
    // Prefixes declared inside the update text apply only to this call.
    Run run(text, prefixes_, base_);
    return run.update();
  } catch (Failure& f) {
    return std::unexpected(std::move(f.error));
  }
}

}  // namespace qn_sparql::syntax
