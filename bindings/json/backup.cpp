#include "bindings/json/backup.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "qn-core/interrupt.h"

namespace quarnel_json::backup {
namespace {

namespace fs = std::filesystem;

// The files SQLite keeps beside a database while it writes to it.
constexpr std::string_view kSideFiles[] = {"-journal", "-wal", "-shm"};

bool same_file_name(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
  return ea || eb ? a == b : ca == cb;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

fs::path folder_of(const std::string& target) {
  const fs::path file(target);
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

BindError refused(const std::string& target, std::string_view why) {
  return BindError::invalid_argument("backup target " + quote_text(target) + " " + std::string(why));
}

}  // namespace

std::optional<std::string> name_problem(const std::string& path) {
  if (path.find('\0') != std::string::npos) return "holds a NUL byte";
  // SQLite drops a final separator and takes the name before it.
  if (!fs::path(path).has_filename()) return "is not a file name";
  return std::nullopt;
}

namespace {

// Why `target` cannot take the copy, found before anything is read or written. `db_file` is
// the database's absolute file name (empty for a database that is no file): the target is
// resolved against the folder current now, which need not be the one the database was opened
// from.
std::optional<BindError> target_problem(const std::string& target, const std::string& db_file) {
  // SQLite keeps these in memory or in a private temporary file: the copy would be lost.
  if (target.empty() || target == ":memory:") return refused(target, "names no file");
  if (auto why = name_problem(target)) return refused(target, *why);
  if (!db_file.empty()) {
    if (same_file_name(target, db_file)) return refused(target, "is the database itself");
    // SQLite would take a copy under one of these names for the database's own journal or log.
    for (std::string_view side : kSideFiles)
      if (same_file_name(target, db_file + std::string(side)))
        return refused(target, "is a side file of the database");
  }
  std::error_code ec;
  if (fs::is_directory(target, ec)) return refused(target, "is a folder");
  const fs::path folder = folder_of(target);
  if (!fs::is_directory(folder, ec))
    return BindError::invalid_argument("backup folder " + quote_text(folder.string()) +
                                       (exists(folder.string()) ? " is not a folder" : " does not exist"));
  // A copy never overwrites: an existing file may be another database, or this one's log.
  if (exists(target)) return refused(target, "exists already");
  // SQLite would read one of these as the copy's own journal or log, and delete it.
  for (std::string_view side : kSideFiles)
    if (exists(target + std::string(side)))
      return refused(target, "has a side file " + quote_text(target + std::string(side)) + " already");
  return std::nullopt;
}

// The refusal of `target` after a call of the file system failed with `err`, an errno value.
BindError os_refusal(const std::string& target, int err) {
  if (err == EEXIST) return refused(target, "exists already");
  std::string why = std::generic_category().message(err);
  if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
  return refused(target, "cannot be created (" + why + ")");
}

std::uint64_t random_bits() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) == ssize_t(sizeof bits)) return bits;
  // Without the system's randomness a name may repeat; the exclusive create then tries again.
  static std::atomic<std::uint64_t> counter{0};
  return (std::uint64_t(::getpid()) << 32) ^ counter.fetch_add(1) ^
         std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
}

constexpr std::string_view kPartMark = ".part-";
constexpr std::size_t kPartNameExtra = kPartMark.size() + 16;  // the mark and 16 hex digits

// The most bytes a file name in `folder` may have, or none when the folder sets no limit.
std::optional<std::size_t> longest_name(const fs::path& folder) {
  errno = 0;
  const long most = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (most > 0) return std::size_t(most);
  if (errno == 0) return std::nullopt;
  return 255;  // the folder could not be asked: Linux's limit
}

// Where the file name begins in `target`, which ends in one (see `name_problem`).
std::size_t name_start(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// What the copy's own file is named before the 16 hex digits: the target + ".part-", the
// target's file name (from `name_at` on) first cut short, at a character's start, where with the
// mark, the digits and the longest side file SQLite keeps beside it it would not fit `longest`
// bytes. The cut name stays in the target's folder, so that the link to the target is one step.
std::string part_stem(const std::string& target, std::size_t name_at, std::optional<std::size_t> longest) {
  std::size_t side = 0;
  for (std::string_view s : kSideFiles) side = std::max(side, s.size());
  std::size_t end = target.size();
  if (longest && *longest > kPartNameExtra + side && end - name_at + kPartNameExtra + side > *longest) {
    end = name_at + (*longest - kPartNameExtra - side);
    while (end > name_at && (static_cast<unsigned char>(target[end]) & 0xC0) == 0x80) --end;
  }
  return target.substr(0, end) + std::string(kPartMark);
}

// Makes the empty file the copy goes into, under a name of its own beside the target (see
// `part_stem`), created exclusively: the target's name is given only to a whole copy, so a copy
// killed on the way leaves no database under it. A target name with no room for the mark and the
// digits after it is refused before anything is made: a copy under a name that long could not
// be opened there, as SQLite's side files beside it would not fit the folder either.
ApiResult<std::string> create_part(const std::string& target) {
  const auto longest = longest_name(folder_of(target));
  const std::size_t name_at = name_start(target);
  if (longest && target.size() - name_at + kPartNameExtra > *longest)
    return std::unexpected(os_refusal(target, ENAMETOOLONG));
  const std::string stem = part_stem(target, name_at, longest);
  constexpr int kAttempts = 8;
  for (int attempt = 1;; ++attempt) {
    std::string part = fmt::format("{}{:016x}", stem, random_bits());
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return part;
    }
    if (errno != EEXIST || attempt == kAttempts) return std::unexpected(os_refusal(target, errno));
  }
}

// Removes the copy's own file and the journal SQLite may have left beside it.
void remove_part(const std::string& part) {
  std::error_code ignored;
  fs::remove(part + "-journal", ignored);
  fs::remove(part, ignored);
}

// Syncs the folder `folder` so that the names in it last. Some file systems refuse to sync a
// folder: a copy under its name is whole either way, so a failure is not reported.
void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Removes the name `target` if it still names the file `copy`: a file that took the name since
// is not the copy's to remove.
void unlink_copy(const std::string& target, const struct stat& copy) {
  struct stat now {};
  if (::lstat(target.c_str(), &now) == 0 && now.st_dev == copy.st_dev && now.st_ino == copy.st_ino)
    ::unlink(target.c_str());
}

// Gives the whole copy at `part` the name `target`, unless the call is stopped first. The copy is
// synced, then linked, which fails when any file has the name (of two copies to one new name
// only one takes it, and a file made in the meantime is never replaced), its own name removed
// and the folder synced so that the name lasts. A stop is looked for after every slow step: one
// seen before the link leaves the part for the caller to remove, one seen after it takes the
// target's name away again, so a copy left at the target is always one the call answers. A kill
// after the link leaves the whole copy at the target (and, before the part's name is removed,
// that name as a second link to it).
std::optional<BindError> publish(const std::string& part, const std::string& target) {
  auto interrupted = [] { return BindError::from_core(qn_core::interrupt::interrupted()); };
  struct stat copy {};
  {
    const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_refusal(target, errno);
    const int failed = ::fsync(fd) == 0 && ::fstat(fd, &copy) == 0 ? 0 : errno;
    ::close(fd);
    if (failed) return os_refusal(target, failed);
  }
  if (qn_core::interrupt::poll_now()) return interrupted();
  if (::link(part.c_str(), target.c_str()) != 0) return os_refusal(target, errno);
  remove_part(part);
  const std::string folder = folder_of(target).string();
  sync_folder(folder);
  // The last look for a stop: from here on the call only answers.
  if (qn_core::interrupt::poll_now()) {
    unlink_copy(target, copy);
    sync_folder(folder);
    return interrupted();
  }
  return std::nullopt;
}

}  // namespace

ApiResult<Json> run(const std::shared_ptr<quarnel::db::Db>& db, const Json& args) {
  constexpr std::string_view kMembers[] = {"path"};
  if (auto checked = check_args(args, kMembers, "backup"); !checked) return std::unexpected(std::move(checked).error());
  const Json& p = member(args, "path");
  if (!p.is_string()) return std::unexpected(BindError::invalid_argument(member_fault(args, "path", "a string")));
  const auto& target = p.get_ref<const std::string&>();
  if (auto problem = target_problem(target, db->file_name())) return std::unexpected(std::move(*problem));
  auto part = create_part(target);
  if (!part) return std::unexpected(std::move(part).error());
  auto last = db->backup(*part);
  // A stop is seen here before the copy is synced; `publish` looks again after every slow step.
  if (last && qn_core::interrupt::poll_now()) last = std::unexpected(qn_core::interrupt::interrupted());
  if (!last) {
    remove_part(*part);
    return std::unexpected(BindError::from_core(std::move(last).error()));
  }
  if (auto problem = publish(*part, target)) {
    remove_part(*part);
    return std::unexpected(std::move(*problem));
  }
  return Json{{"t", *last}};
}

}  // namespace quarnel_json::backup
