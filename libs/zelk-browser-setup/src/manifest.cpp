/*
 * Installs the native-messaging manifest for each browser and reports the state of those already
 * there. install checks the host program, builds the manifest text once and hands it to
 * install_one for every table row; that takes the folder lock, compares the current file and
 * replaces it only if it differs. status goes the other way, reading each manifest back and
 * judging its fields. A failure in one browser is recorded in its own result and does not stop the
 * rest.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zelk/browser_setup/browsers.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/vault/unique_fd.hpp"

namespace zelk::browser_setup {
namespace {

namespace json = proto::json;

std::string errno_text(int err) { return std::strerror(err); }

// A file descriptor closed when it goes out of scope.
using Fd = zelk::vault::UniqueFd;

// The file's bytes; none when it is not a regular file or cannot be read.
std::optional<std::string> read_file(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging on a named pipe, and O_NOCTTY keeps a terminal from
  // becoming the controlling one. The type is then tested on the open descriptor, so it concerns
  // the very file that is read.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take only part of the data: if 300 of 400 bytes go out, the next round sends the
    // remaining 100.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes `bytes` over `target` atomically: a fresh temporary file beside it
// (its own name per call), flushed to disk, then renamed over the target.
// The caller holds the folder's lock.
std::expected<void, std::string> replace_file(const fs::path& dir, const fs::path& target, std::string_view bytes) {
  // mkostemp replaces the X characters in this string, which afterwards holds the real name for
  // unlink and rename. The file must be in the target's folder because rename cannot cross file
  // systems.
  std::string tmp = (dir / ("." + std::string(kManifestFile) + ".tmp-XXXXXX")).native();
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) return std::unexpected("create temporary file: " + errno_text(errno));
  auto fail = [&](std::string_view step) -> std::expected<void, std::string> {
    // Saved first, since unlink may change errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(std::string(step) + ": " + errno_text(err));
  };
  if (!write_all(fd.get(), bytes)) return fail("write");
  int rc;
  // The data must reach the disk before the rename; otherwise a crash could leave the manifest's
  // name on an empty or partial file.
  while ((rc = ::fsync(fd.get())) != 0 && errno == EINTR) {
  }
  if (rc != 0) return fail("fsync");
  // mkostemp creates the file with mode 0600. fchmod sets the exact mode, whatever the umask.
  if (::fchmod(fd.get(), 0644) != 0) return fail("chmod");
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("rename");
  // release() gives up ownership, so the destructor does not close the descriptor a second time.
  // The temporary name is gone after the rename, so an error here has nothing to unlink and
  // bypasses fail().
  if (::close(fd.release()) != 0) return std::unexpected("close: " + errno_text(errno));
  // Make the rename itself durable; a failure here changes nothing written.
  if (Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d) ::fsync(d.get());
  return {};
}

InstallResult install_one(const Browser& b, const fs::path& home, const std::string& bytes) {
  InstallResult r;
  r.id = std::string(b.id);
  const fs::path data = b.data_dir(home);
  // A missing data folder is a normal outcome, not an error, and nothing is created for that
  // browser.
  if (!b.linux_build || !is_dir(data)) {
    r.result = InstallResult::Result::not_found;
    return r;
  }
  const fs::path dir = b.manifest_dir(home);
  const fs::path target = b.manifest_path(home);
  auto failed = [&](std::string error) {
    r.result = InstallResult::Result::failed;
    r.error = std::move(error);
    return r;
  };
  // An existing folder is fine. If the name belongs to something other than a folder, the
  // O_DIRECTORY open below fails and reports it.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return failed("mkdir " + path_text(dir) + ": " + errno_text(errno));
  Fd lock(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock) return failed("open " + path_text(dir) + ": " + errno_text(errno));
  int rc;
  // The lock is on the folder itself, so no lock file is left behind. It waits for another holder
  // and is released when `lock` closes at any return.
  while ((rc = ::flock(lock.get(), LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) return failed("lock " + path_text(dir) + ": " + errno_text(errno));

  // Read under the lock, so no other installer that takes it can change the file between this
  // comparison and the rename. A missing or unreadable manifest counts as different and is
  // written.
  if (auto current = read_file(target); current && *current == bytes) {
    r.result = InstallResult::Result::unchanged;
    r.path = path_text(target);
    return r;
  }
  if (auto written = replace_file(dir, target, bytes); !written) return failed(std::move(written.error()));
  r.result = InstallResult::Result::written;
  r.path = path_text(target);
  return r;
}

}  // namespace

// The layout is part of the contract: install_one compares whole files, so changing even a space
// here makes the next install rewrite every manifest. The values go through write_string, which
// turns them into JSON strings.
std::string manifest_bytes(const fs::path& host_path) {
  std::string out = "{\n  \"allowed_origins\": [\n    ";
  json::write_string(out, allowed_origin());
  out += "\n  ],\n  \"description\": ";
  json::write_string(out, kDescription);
  out += ",\n  \"name\": ";
  json::write_string(out, kHostName);
  out += ",\n  \"path\": ";
  json::write_string(out, path_text(host_path));
  out += ",\n  \"type\": \"stdio\"\n}\n";
  return out;
}

std::string_view to_string(InstallResult::Result r) noexcept {
  switch (r) {
    case InstallResult::Result::written: return "written";
    case InstallResult::Result::unchanged: return "unchanged";
    case InstallResult::Result::not_found: return "not_found";
    case InstallResult::Result::failed: return "failed";
  }
  // Reached only by a value outside the enumeration.
  return "failed";
}

// Fills the result step by step and returns early when the manifest cannot be judged. A file that
// is present but is not a JSON object thus has manifest_installed true, manifest_ok false and no
// host_path.
BrowserState browser_state(const Browser& b, const Where& where, const std::optional<fs::path>& expected_host) {
  BrowserState s;
  s.id = std::string(b.id);
  s.label = std::string(b.label);
  const fs::path manifest = b.manifest_path(where.home);
  s.found = b.linux_build && is_dir(b.data_dir(where.home));
  s.app_installed = b.app_path(where).has_value();
  s.manifest_installed = is_regular(manifest);
  s.manifest_path = path_text(manifest);
  if (!s.manifest_installed) return s;

  auto text = read_file(manifest);
  if (!text) return s;
  auto value = json::parse_reply(*text);
  if (!value || !value->is_object()) return s;

  const auto* name = value->find("name");
  const bool name_ok = name && name->is_string() && name->as_string() == kHostName;
  bool origin_ok = false;
  if (const auto* origins = value->find("allowed_origins"); origins && origins->is_array()) {
    // One match anywhere in the list is enough; further origins do no harm to the result.
    for (const auto& o : origins->as_array()) origin_ok = origin_ok || (o.is_string() && o.as_string() == allowed_origin());
  }
  // Kept even when the name or origin is wrong, so the caller still learns which program the
  // manifest points to.
  if (const auto* path = value->find("path"); path && path->is_string()) s.host_path = path->as_string();

  // Without an expected host, any executable path passes. same_path is looser than install's byte
  // comparison: a manifest with "/opt//x/host" can be ok here for "/opt/x/host", yet install would
  // rewrite it.
  s.manifest_ok = name_ok && origin_ok && s.host_path && is_executable(fs::path(*s.host_path)) &&
                  (!expected_host || same_path(fs::path(*s.host_path), *expected_host));
  return s;
}

std::vector<BrowserState> status(const Where& where, const std::optional<fs::path>& expected_host) {
  std::vector<BrowserState> out;
  for (const auto& b : browsers()) out.push_back(browser_state(b, where, expected_host));
  return out;
}

std::expected<std::vector<InstallResult>, SetupError> install(const Where& where, const fs::path& host_path) {
  // Both checks on the host program run before any browser folder is touched, so a refusal here
  // leaves every manifest as it was.
  if (host_path.empty() || !host_path.is_absolute())
    return std::unexpected(SetupError{SetupError::Kind::invalid_input, "host path must be absolute: " + path_text(host_path)});
  if (!is_executable(host_path))
    return std::unexpected(
        SetupError{SetupError::Kind::not_found, "host binary missing or not executable: " + path_text(host_path)});
  const std::string bytes = manifest_bytes(host_path);
  std::vector<InstallResult> out;
  // One result per table row, in table order, including browsers that were not found.
  for (const auto& b : browsers()) out.push_back(install_one(b, where.home, bytes));
  return out;
}

}  // namespace zelk::browser_setup
