#include "config.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "home.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::config {
namespace {

namespace json = zelk::proto::json;

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// A path in double quotes, with escapes, for error texts.
std::string quoted(const std::filesystem::path& p) {
  std::string out;
  json::write_string(out, p.string());
  return out;
}

// Held by every writer of the file in this process; the lock file below
// serialises the writers of all processes.
std::mutex& writers() {
  static std::mutex m;
  return m;
}

std::string sys_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

constexpr std::string_view kTempPrefix = "config.json.tmp";

// The settings folder's writer lock: the process-wide mutex, then an advisory
// lock on `config.json.lock` beside the file, held from the load to the rename.
class WriterLock {
 public:
  WriterLock() = default;
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  ~WriterLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor drops the lock
  }

  // Creates the folder when it is missing, then takes the lock.
  std::expected<void, std::string> acquire(const std::filesystem::path& target) {
    const std::filesystem::path dir = target.parent_path();
    if (!dir.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      if (ec) return std::unexpected(fmt::format("mkdir {}: {}", quoted(dir), sys_error(ec.value())));
    }
    std::filesystem::path lock_path = target;
    lock_path.replace_extension("json.lock");
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return std::unexpected(fmt::format("lock {}: {}", quoted(lock_path), sys_error(errno)));
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return std::unexpected(fmt::format("lock {}: {}", quoted(lock_path), sys_error(errno)));
    }
    return {};
  }

 private:
  std::lock_guard<std::mutex> process_{writers()};
  int fd_ = -1;
};

// Temporaries that a save interrupted by a crash left behind (the unique
// names, and the fixed name of earlier versions). Only called under the
// writer lock, when no other save is running; links are removed, never
// followed.
void remove_stale_temporaries(const std::filesystem::path& dir) {
  const std::filesystem::path where = dir.empty() ? std::filesystem::path(".") : dir;
  DIR* d = ::opendir(where.c_str());
  if (d == nullptr) return;
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (!name.starts_with(kTempPrefix)) continue;
    if (name.size() != kTempPrefix.size() && name[kTempPrefix.size()] != '.') continue;
    ::unlinkat(dfd, e->d_name, 0);  // a folder of that name stays
  }
  ::closedir(d);
}

// Creates a new temporary file beside `target`, never through an existing
// entry or a link: `config.json.tmp.` and six random letters or digits.
std::expected<std::pair<int, std::filesystem::path>, std::string> create_temporary(
    const std::filesystem::path& target) {
  static constexpr char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::filesystem::path tmp;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      return std::unexpected(fmt::format("create {}: {}", quoted(target.parent_path() / "config.json.tmp.XXXXXX"),
                                         sys_error(errno ? errno : EIO)));
    }
    std::string name(kTempPrefix);
    name += '.';
    for (unsigned char r : random) name += kSymbols[r % (sizeof kSymbols - 1)];
    tmp = target;
    tmp.replace_filename(name);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{fd, tmp};
    if (errno != EEXIST) break;
  }
  return std::unexpected(fmt::format("create {}: {}", quoted(tmp), sys_error(errno)));
}

std::expected<void, std::string> save_locked(const std::filesystem::path& target, const UserConfig& c);

}  // namespace

std::optional<std::filesystem::path> config_path() {
  if (const char* dir = std::getenv("ZELK_VAULT_DIR"); dir != nullptr && valid_utf8(dir)) {
    return std::filesystem::path(dir) / "config.json";
  }
  if (auto home = account_home()) return *home / ".zelk" / "config.json";
  return std::nullopt;
}

UserConfig parse(std::string_view text) {
  // The JSON tokenizer would pass over a byte-order mark; the file's reader
  // does not: it is neither JSON nor white space.
  if (text.starts_with("\xEF\xBB\xBF")) return UserConfig{};
  auto value = json::parse_reply(text);
  if (!value) return UserConfig{};
  auto rec = zelk::proto::read_as<UserConfig>(*value, zelk::proto::ReadCtx::reply());
  if (!rec) return UserConfig{};
  return *rec;
}

UserConfig load() {
  auto path = config_path();
  if (!path) return UserConfig{};
  // Only a regular file is read; anything else (a folder, a pipe nobody
  // writes to) is a read failure, without waiting on it.
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return UserConfig{};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return UserConfig{};
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return UserConfig{};
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse(text);
}

std::string serialise(const UserConfig& c) {
  json::Object o;
  o.emplace_back("screen_record_block", json::Value(c.screen_record_block));
  o.emplace_back("idle_lock_secs", json::Value(static_cast<std::uint64_t>(c.idle_lock_secs)));
  o.emplace_back("otp_live_window_secs", json::Value(static_cast<std::uint64_t>(c.otp_live_window_secs)));
  o.emplace_back("breach_check_enabled", json::Value(c.breach_check_enabled));
  std::string out;
  json::write_pretty(out, json::Value(std::move(o)));
  return out;
}

std::expected<void, std::string> save(const UserConfig& c) {
  auto target = config_path();
  if (!target) return std::unexpected(std::string("no $HOME for ~/.zelk"));
  WriterLock lock;
  if (auto held = lock.acquire(*target); !held) return std::unexpected(held.error());
  return save_locked(*target, c);
}

std::expected<UserConfig, std::string> update(const std::function<void(UserConfig&)>& change) {
  auto target = config_path();
  if (!target) return std::unexpected(std::string("no $HOME for ~/.zelk"));
  WriterLock lock;
  if (auto held = lock.acquire(*target); !held) return std::unexpected(held.error());
  UserConfig c = load();
  change(c);
  if (auto saved = save_locked(*target, c); !saved) return std::unexpected(saved.error());
  return c;
}

namespace {

// Writes the text to a new temporary file, flushes it and renames it over the
// target. A temporary that could not be renamed is removed: each save makes
// its own.
std::expected<void, std::string> save_locked(const std::filesystem::path& target, const UserConfig& c) {
  remove_stale_temporaries(target.parent_path());
  const std::string text = serialise(c);
  auto created = create_temporary(target);
  if (!created) return std::unexpected(created.error());
  const auto& [fd, tmp] = *created;
  auto fail = [&](std::string message) -> std::expected<void, std::string> {
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(message));
  };
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(fmt::format("write {}: {}", quoted(tmp), sys_error(err)));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(fmt::format("fsync {}: {}", quoted(tmp), sys_error(err)));
  }
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    return fail(fmt::format("rename {} -> {}: {}", quoted(tmp), quoted(target), sys_error(errno)));
  }
  return {};
}

}  // namespace

}  // namespace orvanta::config
