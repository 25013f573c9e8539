// Runs the W3C SPARQL 1.1 / 1.2 syntax suites listed in sparql-syntax/index.tsv: every positive
// file parses, every negative one fails, through a parser configured as the system configures it
// (preset prefixes included: no file depends on one of them being undeclared) plus the file's own
// location as base, since many files use relative IRIs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qn-sparql/parse.h"

namespace {

struct Case {
  std::string file;
  bool positive = false;
  bool update = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }

const std::string kRoot = std::string(QN_TESTDATA_DIR) + "/sparql-syntax/";

std::vector<Case> load_index() {
  std::vector<Case> out;
  std::ifstream in(kRoot + "index.tsv");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    Case c;
    std::string expect, kind;
    std::getline(fields, c.file, '\t');
    std::getline(fields, expect, '\t');
    std::getline(fields, kind, '\t');
    c.positive = expect == "positive";
    c.update = kind == "update";
    out.push_back(std::move(c));
  }
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class W3cSyntax : public testing::TestWithParam<Case> {};

TEST_P(W3cSyntax, BehavesAsListed) {
  const Case& c = GetParam();
  std::string text = read_file(kRoot + c.file);
  ASSERT_FALSE(text.empty()) << c.file;
  auto p = qn_sparql::parse::parser(qn_sparql::parse::PrefixEnv{});
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->set_base("file://" + kRoot + c.file));
  std::string error;
  bool ok;
  if (c.update) {
    auto r = p->parse_update(text);
    ok = r.has_value();
    if (!ok) error = r.error().message;
  } else {
    auto r = p->parse_query(text);
    ok = r.has_value();
    if (!ok) error = r.error().message;
  }
  EXPECT_EQ(ok, c.positive) << c.file << "\n" << text << "\n" << error;
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.file;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, W3cSyntax, testing::ValuesIn(load_index()), case_name);
// A clone without the shared test data beside it has no files to instantiate.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(W3cSyntax);

// The suite lives outside the repository. Without it the file tests are skipped, with the
// reason, unless QN_REQUIRE_SHARED is set to anything but nothing or "0" (CI sets it to 1), which
// makes a missing suite a failure; the conformance runner reads it the same way.
TEST(W3cSyntaxIndex, IsPresent) {
  if (!std::ifstream(kRoot + "index.tsv")) {
    const char* require = std::getenv("QN_REQUIRE_SHARED");
    std::string reason = "the shared W3C syntax suite is missing: no " + kRoot + "index.tsv";
    if (require && *require && std::string_view(require) != "0") FAIL() << reason << " (QN_REQUIRE_SHARED is set)";
    GTEST_SKIP() << reason;
  }
  EXPECT_GT(load_index().size(), 300u);
}

}  // namespace
