#pragma once

// An executor that records every statement it is given and answers queries from a script,
// for code whose contract is which statements it issues (or that a failure is ignored).

#include <functional>
#include <string>
#include <vector>

#include "qn-core/exec.h"
#include "qn-core/tests/idle_exec.h"

namespace qn_core::testing {

class RecordingExec final : public IdleTransactions {
 public:
  using Answer = std::function<Result<std::vector<std::vector<SqlValue>>>(std::string_view sql)>;

  std::vector<std::string> log;  // "batch: ...", "execute: ... [params]", "query: ..."
  Answer answer = [](std::string_view) { return std::vector<std::vector<SqlValue>>{}; };
  // A statement whose text starts with this fails (batch or execute).
  std::string fail_prefix;

  exec::Capabilities capabilities() const override { return {}; }
  Result<std::uint64_t> execute(std::string_view sql, const Params& params) override {
    std::string entry = "execute: " + std::string(sql);
    for (const auto& p : params.values()) entry += " " + p.debug();
    log.push_back(entry);
    if (failing(sql)) return fail(error::Sqlite{"scripted failure", 1, 1});
    return 1;
  }
  Result<void> query(std::string_view sql, const Params&, exec::RowFn on_row) override {
    log.push_back("query: " + std::string(sql));
    auto rows = answer(sql);
    if (!rows) return std::unexpected(rows.error());
    for (const auto& r : *rows) QN_TRY(on_row(exec::Row(r)));
    return {};
  }
  Result<void> execute_batch(std::string_view sql) override {
    log.push_back("batch: " + std::string(sql));
    if (failing(sql)) return fail(error::Sqlite{"scripted failure", 1, 1});
    return {};
  }
  exec::HostRegistry* registry() override { return nullptr; }

 private:
  bool failing(std::string_view sql) const { return !fail_prefix.empty() && sql.starts_with(fail_prefix); }
};

}  // namespace qn_core::testing
