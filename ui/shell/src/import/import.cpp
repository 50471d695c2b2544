#include "import/import.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <span>
#include <thread>

#include "runtime.hpp"
#include "zelk/import/error.hpp"
#include "zelk/import/import.hpp"
#include "zelk/proto/codec.hpp"
#include "zelk/vault/unique_fd.hpp"

namespace orvanta::import {

namespace zi = zelk::import;

namespace {

using Fd = zelk::vault::UniqueFd;

ipc::UiIpcError local(std::string_view code, std::string_view message) {
  return ipc::UiIpcError::local(code, message);
}

std::string_view error_code(zi::ImportError::Kind k) {
  switch (k) {
    case zi::ImportError::Kind::Io: return "import_io";
    case zi::ImportError::Kind::TooLarge: return "import_too_large";
    case zi::ImportError::Kind::UnrecognizedFormat: return "import_unknown_format";
    case zi::ImportError::Kind::Encrypted: return "import_encrypted";
    case zi::ImportError::Kind::Malformed: return "import_malformed";
    case zi::ImportError::Kind::Encoding: return "import_encoding";
  }
  return "import_failed";
}

// The registry: canonical path (as text, already normal) -> what was seen.
struct Registry {
  std::mutex mu;
  std::map<std::string, Seen> files;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::string key_of(const std::filesystem::path& p) { return p.lexically_normal().native(); }

// The SHA-256 digest of `bytes` into `out`, telling `progress` how far it
// has read every MiB; false when OpenSSL cannot have the memory for its
// state.
bool sha256_telling(std::span<const std::uint8_t> bytes, Digest& out, std::atomic<std::size_t>& progress) {
  constexpr std::size_t kStep = std::size_t{1} << 20;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  for (std::size_t at = 0; ok && at < bytes.size();) {
    const std::size_t n = std::min(kStep, bytes.size() - at);
    ok = EVP_DigestUpdate(ctx, bytes.data() + at, n) == 1;
    at += n;
    progress.store(at, std::memory_order_release);
    progress.notify_all();
  }
  unsigned int size = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, out.data(), &size) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

std::expected<zi::ImportBatch, zi::ImportError> read_and_parse(const std::filesystem::path& canonical,
                                                               std::optional<zi::Format> format, Seen& seen) {
  const std::string& p = canonical.native();
  // O_NOFOLLOW: the canonical path has no link in its last component; one
  // that appears there now is not followed. O_NONBLOCK: a FIFO must not wait
  // for a writer (the engine refuses it as not a regular file).
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) return std::unexpected(zi::ImportError::io(zi::io_error_description(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(zi::ImportError::io(zi::io_error_description(errno)));
  auto buf = zi::read_open_file(fd.get());
  if (!buf) return std::unexpected(std::move(buf.error()));
  seen.dev = st.st_dev;
  seen.ino = st.st_ino;
  const std::span<const std::uint8_t> bytes = buf->bytes();
  std::expected<zi::ReaderOutput, zi::ImportError> read = std::unexpected(zi::ImportError::unrecognized());
  bool digested = false;
  // How far the digest has read, in bytes.
  std::atomic<std::size_t> digested_to{0};
  {
    // The digest is taken beside the parse, over the same unchanging bytes;
    // the thread is joined before `buf` is released. OpenSSL's SHA-256 uses
    // the processor's SHA instructions where it has them: a 100 MB export
    // takes a fourth of the time libsodium's portable one takes.
    std::jthread digest([&seen, &digested, &digested_to, bytes] {
      digested = sha256_telling(bytes, seen.sha256, digested_to);
      digested_to.store(bytes.size(), std::memory_order_release);
      digested_to.notify_all();
    });
    // What the reader is done with goes as it reads, once the digest has
    // read it too (it is far ahead, and is waited for only where it is
    // not): the file is not held whole beside the entries built from it.
    const zi::Consumed consumed = [&](std::size_t n) {
      n = std::min(n, bytes.size());
      for (std::size_t at = digested_to.load(std::memory_order_acquire); at < n;
           at = digested_to.load(std::memory_order_acquire)) {
        digested_to.wait(at, std::memory_order_acquire);
      }
      buf->release_front(n);
    };
    if (!format) {
      auto detected = zi::detect(canonical, bytes);
      if (!detected) return std::unexpected(std::move(detected.error()));
      format = *detected;
    }
    read = zi::read_entries(bytes, *format, std::nullopt, consumed);
  }
  // The entries hold their own texts: the file is wiped and released before
  // the names are given.
  buf->clear();
  // With its algorithm built in, the digest fails only when it cannot have
  // the memory for its state.
  if (!digested) throw std::bad_alloc();
  if (!read) return std::unexpected(std::move(read.error()));
  return zi::assemble(std::move(*read), *format);
  // `digest` is joined, then `buf` wiped, on every path.
}

}  // namespace

Result<std::filesystem::path> canonical(std::string_view path) {
  const std::string p(path);
  if (p.find('\0') != std::string::npos) {
    return std::unexpected(local("import_io", "cannot open the file: invalid input parameter"));
  }
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (resolved == nullptr) {
    const int err = errno;
    return std::unexpected(
        local("import_io", std::string("cannot open the file: ") + std::string(zi::io_error_description(err))));
  }
  std::filesystem::path out(resolved);
  std::free(resolved);
  return out;
}

void remember(const std::filesystem::path& canonical, const Seen& seen) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.files.insert_or_assign(key_of(canonical), seen);
}

Result<Seen> require_previewed(const std::filesystem::path& canonical) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.files.find(key_of(canonical));
  if (it == r.files.end()) return std::unexpected(local("import_not_previewed", "preview this file before importing it"));
  return it->second;
}

void forget(const std::filesystem::path& canonical) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.files.erase(key_of(canonical));
}

Result<std::optional<zi::Format>> parse_format(const std::optional<std::string>& text) {
  if (!text) return std::optional<zi::Format>{};
  std::string_view t = *text;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  if (t.empty() || t == "auto") return std::optional<zi::Format>{};
  auto f = zi::Format::parse(t);
  if (!f) return std::unexpected(local("bad_argument", "unknown import format"));
  return std::optional<zi::Format>{*f};
}

std::string_view kind_str(zelk::proto::SecretKind kind) { return zelk::proto::wire_name(kind); }

asio::awaitable<Result<Parsed>> parse(std::filesystem::path canonical, std::optional<zi::Format> format) {
  // Running out of memory on a large export is answered as such, not as a
  // task that stopped.
  struct Done {
    std::expected<Parsed, zi::ImportError> parsed = std::unexpected(zi::ImportError::too_large());
    bool out_of_memory = false;
  };
  auto job = [path = std::move(canonical), format]() {
    Done out;
    try {
      Seen seen;
      auto batch = read_and_parse(path, format, seen);
      if (batch) out.parsed = Parsed{std::move(*batch), seen};
      else out.parsed = std::unexpected(std::move(batch.error()));
    } catch (const std::bad_alloc&) {
      out.parsed = std::unexpected(zi::ImportError::too_large());
      out.out_of_memory = true;
    }
    return out;
  };
  auto done = co_await runtime::run_blocking(std::move(job));
  if (!done) co_return std::unexpected(local("import_failed", "the import task stopped unexpectedly"));
  if (done->out_of_memory) {
    co_return std::unexpected(local("out_of_memory", "there is not enough memory to import this file"));
  }
  if (!done->parsed) {
    co_return std::unexpected(local(error_code(done->parsed.error().kind), done->parsed.error().message()));
  }
  co_return std::move(*done->parsed);
}

std::expected<void, std::string> shred(const std::filesystem::path& canonical, const Seen& seen) {
  auto fail = [](int err) { return std::unexpected(std::string(zi::io_error_description(err))); };
  const std::string& p = canonical.native();
  // Opened without following a link and without waiting on a FIFO; what is
  // checked is the open file itself, so nothing swapped in after the check
  // can receive the zeros.
  Fd fd(::open(p.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ELOOP) return std::unexpected(std::string("the path is now a symbolic link"));
    return fail(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  if (st.st_dev != seen.dev || st.st_ino != seen.ino) {
    return std::unexpected(std::string("not the file that was previewed"));
  }

  static constexpr std::size_t kChunk = 65'536;
  static const std::array<char, kChunk> zeros{};
  std::uint64_t remaining = static_cast<std::uint64_t>(st.st_size);
  if (::lseek(fd.get(), 0, SEEK_SET) < 0) return fail(errno);
  while (remaining > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunk));
    std::size_t put = 0;
    while (put < want) {
      const ssize_t n = ::write(fd.get(), zeros.data() + put, want - put);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      if (n == 0) return std::unexpected(std::string("write zero"));
      put += static_cast<std::size_t>(n);
    }
    remaining -= want;
  }
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return fail(errno);
  }
  if (const int err = fd.close_now(); err != 0) return fail(err);

  // The name still has to lead to the same file: a swapped entry is left alone.
  struct stat now {};
  if (::lstat(p.c_str(), &now) != 0) return fail(errno);
  if (!S_ISREG(now.st_mode) || now.st_dev != seen.dev || now.st_ino != seen.ino) {
    return std::unexpected(std::string("not the file that was previewed"));
  }
  if (::unlink(p.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace orvanta::import
