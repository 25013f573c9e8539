// The JSON dispatcher against one temporary database that lives for the whole run: the first
// line of the input names the operation, the rest is its argument text. Every call answers with
// a result or an error object; an exception or a crash is a fault. The argument text is also
// read as open options, which are checked without opening anything.
//
// The database keeps what earlier inputs wrote, so a finding may need the inputs before it;
// libFuzzer's crash file then replays alone against an empty database, which is the usual case.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bindings/json/lib.h"
#include "fuzz/check.h"

namespace {

struct TempDatabase {
  std::filesystem::path dir;
  std::unique_ptr<quarnel_json::Database> db;

  TempDatabase() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qn-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) qn_fuzz::broken("cannot make a temporary directory");
    dir = tmpl;
    // No reader connections: every call runs on one connection, so a run replays the same way.
    auto opened = quarnel_json::Database::open((dir / "fuzz.qdb").string(), quarnel_json::Json{{"readers", 0}});
    if (!opened) qn_fuzz::broken("cannot open the database", opened.error().message());
    db = std::make_unique<quarnel_json::Database>(std::move(*opened));
  }
  ~TempDatabase() {
    db.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TempDatabase temp;
  std::string_view text = qn_fuzz::text_of(data, size);
  std::size_t eol = text.find('\n');
  std::string_view op = text.substr(0, eol);
  std::string_view args = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);

  quarnel_json::CallText answer = temp.db->call_text(op, args);
  if (answer.text.empty()) qn_fuzz::broken("an empty answer");
  if (!answer.ok) {
    auto err = quarnel_json::parse_json(answer.text);
    if (!err || !err->is_object() || !err->contains("code") || !err->contains("message"))
      qn_fuzz::broken("an error answer that is not an error object", answer.text);
  }

  if (auto options = quarnel_json::parse_json(args)) (void)quarnel_json::open_options(*options);
  return 0;
}
