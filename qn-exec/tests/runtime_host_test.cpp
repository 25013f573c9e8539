// Installation on a connection: the capability check, the order of registrations, failures,
// and the operator registry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qn-core/tests/idle_exec.h"
#include "qn-exec/host.h"
#include "qn-exec/native.h"
#include "qn-exec/path/engine.h"
#include "qn-exec/path/vtab.h"
#include "qn-sqlite/lib.h"

namespace qn_exec {
namespace {

using qn_core::Result;
using qn_core::exec::Capabilities;

// A connection that records what is registered on it; registration number `fail_at` fails.
class RecordingExec final : public qn_core::testing::IdleTransactions, public qn_core::exec::HostRegistry {
 public:
  // capabilities() returns the flags given here unchanged. With has_registry false, registry()
  // yields nullptr, and install reports that as a missing functions capability (see
  // RefusedBeforeAnyRegistration).
  explicit RecordingExec(Capabilities caps, bool has_registry = true) : caps_(caps), has_registry_(has_registry) {}

  // Each successful registration appends its kind and name, plus "/n_args" only when the arity is
  // nonzero, so tables never carry a suffix; a two-argument scalar qn_num is recorded as "scalar
  // qn_num/2".
  std::vector<std::string> names;
  // Zero-based index of the registration that fails; -1 never equals a size, so by default every
  // registration succeeds.
  int fail_at = -1;

  Capabilities capabilities() const override { return caps_; }
  // The statement methods report success and do nothing, so only registry calls leave a trace on
  // this connection.
  Result<std::uint64_t> execute(std::string_view, const qn_core::Params&) override { return 0; }
  Result<void> query(std::string_view, const qn_core::Params&, qn_core::exec::RowFn) override { return {}; }
  Result<void> execute_batch(std::string_view) override { return {}; }
  HostRegistry* registry() override { return has_registry_ ? this : nullptr; }

  Result<void> register_scalar(qn_core::exec::ScalarFunction f) override { return record("scalar " + f.name, f.n_args); }
  Result<void> register_aggregate(qn_core::exec::AggregateFunction f) override {
    return record("aggregate " + f.name, f.n_args);
  }
  Result<void> register_table(qn_core::exec::TableFunction f) override { return record("table " + f.name, 0); }
  Result<void> register_conn_table(qn_core::exec::ConnTableFunction f) override {
    return record("conn_table " + f.name, 0);
  }

 private:
  // The check runs before the push, so with fail_at = k calls 0..k-1 are recorded and call k fails
  // with a Sqlite error, leaving exactly k names.
  Result<void> record(std::string name, int n_args) {
    if (static_cast<int>(names.size()) == fail_at) {
      return qn_core::fail(qn_core::error::Sqlite{"cannot register " + name, 1, 1});
    }
    names.push_back(n_args ? name + "/" + std::to_string(n_args) : name);
    return {};
  }

  Capabilities caps_;
  bool has_registry_;
};

// An operator of any kind whose table function is a plain one.
class TestOperator final : public native::NativeOperator {
 public:
  TestOperator(std::uint8_t kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  std::uint8_t kind() const override { return kind_; }
  std::string_view tvf_name() const override { return name_; }
  Result<void> register_table(qn_core::exec::HostRegistry& r) const override {
    // A single column "x" and a null callback: the recorder keeps only the name, so nothing here
    // is ever run.
    return r.register_table(qn_core::exec::TableFunction{name_, {}, {"x"}, nullptr});
  }
  std::shared_ptr<path::engine::PathEngine> engine() const override { return nullptr; }

 private:
  std::uint8_t kind_;
  std::string name_;
};

// Sets only these two flags; every other field of Capabilities keeps its default.
Capabilities caps(bool functions, bool vtab) {
  Capabilities c;
  c.functions = functions;
  c.vtab = vtab;
  return c;
}

// "ok", or the error's code and, for a missing capability, its name.
std::string failure(const Result<void>& r) {
  if (r) return "ok";
  // A MissingCapability error adds its capability name, and any other error adds its message.
  const auto* missing = r.error().as<qn_core::error::MissingCapability>();
  return std::string(r.error().code_name()) + " " + (missing ? missing->name : r.error().message());
}

TEST(HostCapabilities, FunctionsBeforeVirtualTables) {
  // With both flags false the answer names functions, so that check comes first; vtab is reported
  // only once functions is present.
  EXPECT_EQ(failure(host::check_capabilities(caps(false, false))), "MissingCapability functions");
  EXPECT_EQ(failure(host::check_capabilities(caps(false, true))), "MissingCapability functions");
  EXPECT_EQ(failure(host::check_capabilities(caps(true, false))), "MissingCapability vtab");
  EXPECT_EQ(failure(host::check_capabilities(caps(true, true))), "ok");
}

TEST(HostInstall, RegistersFunctionsAggregatesThenOperators) {
  RecordingExec exec(caps(true, true));
  native::OperatorRegistry registry;
  // The path operator is added first, so its conn_table registration precedes the test operator's
  // plain table in the expected list.
  registry.add(std::make_shared<path::vtab::PathOperator>(std::make_shared<path::engine::PathEngine>(1000, 256, 15)));
  registry.add(std::make_shared<TestOperator>(7, "qn_other"));
  ASSERT_EQ(failure(host::install(exec, registry)), "ok");
  // Fifty-one scalars (regexp among them) come first, then four aggregates, then each operator's
  // table in registry order.
  const std::vector<std::string> want = {
      "scalar qn_kind/1",        "scalar qn_num/2",         "scalar qn_str/2",      "scalar qn_lang/2",
      "scalar qn_datatype/2",    "scalar qn_sortkey/4",     "scalar qn_vkind/2",    "scalar qn_vkey/2",
      "scalar qn_ucase/1",       "scalar qn_lcase/1",       "scalar regexp/2",      "scalar qn_regex/3",
      "scalar qn_typed_class/2", "scalar qn_date_order/3", "scalar qn_vlex/2",    "scalar qn_vdatatype/2",
      "scalar qn_langmatches/2", "scalar qn_encode_uri/1",  "scalar qn_replace/4",  "scalar qn_substr/3",
      "scalar qn_ceil/1",        "scalar qn_floor/1",       "scalar qn_round/1",    "scalar qn_dt/2",
      "scalar qn_tz/1",          "scalar qn_timezone/1",    "scalar qn_cast/2",     "scalar qn_lit/3",
      "scalar qn_lit_lex/1",     "scalar qn_lit_lang/1",    "scalar qn_lit_dt/1",   "scalar qn_typed_num/2",
      "scalar qn_lit_num/1",     "scalar qn_typed_int/2",   "scalar qn_lit_int/1",  "scalar qn_iri_id/1",      "scalar qn_lit_ebv/1",  "scalar qn_arith/3",
      "scalar qn_term_key/2",    "scalar qn_mixed/2",       "scalar qn_mixed_form/1", "scalar qn_mixed_part/1",
      "scalar qn_mixed_canon/4", "scalar qn_term_spec/2",   "scalar qn_strlen/1",   "scalar qn_contains/2",
      "scalar qn_strstarts/2",   "scalar qn_strends/2",     "scalar qn_strbefore/2", "scalar qn_strafter/2",
      "scalar qn_iri/2",
      "aggregate qn_min_by/2",   "aggregate qn_max_by/2",   "aggregate qn_sum/1",   "aggregate qn_avg/1",
      "conn_table qn_path",
      "table qn_other",
  };
  EXPECT_EQ(exec.names, want);
}

TEST(HostInstall, RefusedBeforeAnyRegistration) {
  RecordingExec no_vtab(caps(true, false));
  // Both refusals come from the capability check, so the recorder holds no names afterwards.
  EXPECT_EQ(failure(host::install(no_vtab, {})), "MissingCapability vtab");
  EXPECT_TRUE(no_vtab.names.empty());
  RecordingExec no_registry(caps(true, true), false);
  // Both capabilities are set here, yet a connection whose registry() is null is refused as
  // lacking functions.
  EXPECT_EQ(failure(host::install(no_registry, {})), "MissingCapability functions");
}

TEST(HostInstall, FirstFailureEndsIt) {
  RecordingExec exec(caps(true, true));
  // record compares before pushing, so registrations 0..37 succeed and the 39th call, index 38,
  // fails.
  exec.fail_at = 38;  // the second aggregate
  native::OperatorRegistry registry;
  registry.add(std::make_shared<TestOperator>(7, "qn_other"));
  auto r = host::install(exec, registry);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<qn_core::error::Sqlite>());
  EXPECT_EQ(exec.names.size(), 38u);  // what came before stays
}

TEST(OperatorRegistry, SameKindReplacedAtTheEnd) {
  native::OperatorRegistry registry;
  // Adding kind 0 again drops the earlier kind-0 operator and appends the new one at the end, so
  // the order becomes other, second, and kinds() follows that order.
  registry.add(std::make_shared<TestOperator>(0, "first"));
  registry.add(std::make_shared<TestOperator>(3, "other"));
  registry.add(std::make_shared<TestOperator>(0, "second"));
  ASSERT_EQ(registry.operators().size(), 2u);
  EXPECT_EQ(registry.operators()[0]->tvf_name(), "other");
  EXPECT_EQ(registry.operators()[1]->tvf_name(), "second");
  EXPECT_EQ(registry.kinds(), (std::vector<std::uint8_t>{3, 0}));
}

TEST(HostInstall, RealConnection) {
  qn_sqlite::SqliteHost host;
  // An in-memory writer with a one-second timeout; install with an empty operator registry still
  // registers every scalar and aggregate.
  auto db = host.open_writer(":memory:", std::chrono::milliseconds(1000));
  ASSERT_TRUE(db);
  ASSERT_EQ(failure(host::install(**db, {})), "ok");
  // The underscore is escaped because a bare _ in LIKE matches any single character; the C++ "\\"
  // yields one backslash, which is the ESCAPE character.
  auto n = (*db)->query_i64("SELECT count(*) FROM pragma_function_list WHERE name LIKE 'qn\\_%' ESCAPE '\\'", {});
  ASSERT_TRUE(n && *n);
  // 50 scalar functions and 4 aggregates named qn_, besides regexp, and the connection's own
  // qn_concat, qn_concat_part and qn_concat_len.
  EXPECT_EQ(**n, 57);
}

}  // namespace
}  // namespace qn_exec
