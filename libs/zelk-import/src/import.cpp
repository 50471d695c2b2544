#include "zelk/import/import.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "clean_text.hpp"
#include "zelk/import/bitwarden.hpp"
#include "zelk/import/csv_import.hpp"
#include "zelk/import/naming.hpp"
#include "zelk/import/onepux.hpp"
#include "zelk/vault/text.hpp"
#include "zelk/vault/unique_fd.hpp"

namespace zelk::import {
namespace {

namespace vtext = vault::text;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view as_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::string_view without_bom(std::string_view s) { return s.starts_with(kBom) ? s.substr(kBom.size()) : s; }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

using Fd = zelk::vault::UniqueFd;

ImportError io(int err) { return ImportError::io(io_error_description(err)); }

// Decodes `s` as UTF-8 with every malformed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t p = 0; p < s.size();) {
    const std::size_t at = p;
    if (vtext::next(s, p) == vtext::kInvalid) out += "\xEF\xBF\xBD";
    else out.append(s.substr(at, p - at));
  }
  return out;
}

std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Whether the text holds a character that can turn the direction of the text
// after it: an explicit direction mark, embedding, override or isolate, or a
// right-to-left letter.
bool turns_direction(std::string_view s) {
  for (std::size_t p = 0; p < s.size();) {
    const char32_t c = vtext::next(s, p);
    if (c == vtext::kInvalid) continue;
    if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
      return true;
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
        (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF))
      return true;
  }
  return false;
}

}  // namespace

std::string purpose_text(std::string_view title, Format format) {
  std::string storage;
  const std::string_view t = vtext::trim(vtext::take_chars(detail::without_controls(title, storage), 120));
  constexpr std::string_view kPlain = "Imported from ";
  constexpr std::string_view kAfterTitle = " \xE2\x80\x94 imported from ";
  const std::string_view source = format.source_name();
  std::string out;
  if (t.empty() || t.find('@') != std::string_view::npos) {
    out.reserve(kPlain.size() + source.size());
    out.append(kPlain).append(source);
    return out;
  }
  // A title that can turn the text's direction is set apart (first-strong
  // isolate ... pop directional isolate), so that it cannot reverse the words
  // that follow it.
  constexpr std::string_view kIsolate = "\xE2\x81\xA8";
  constexpr std::string_view kPopIsolate = "\xE2\x81\xA9";
  const bool isolate = turns_direction(t);
  out.reserve(t.size() + kAfterTitle.size() + source.size() + 6);
  if (isolate) out.append(kIsolate);
  out.append(t);
  if (isolate) out.append(kPopIsolate);
  out.append(kAfterTitle).append(source);
  return out;
}

void FileBuffer::clear() noexcept {
  if (data_ == nullptr) return;
  // The front release_front gave back is zeros already; writing it again
  // would only take its pages anew.
  vault::secure_zero(data_ + wiped_, cap_ - wiped_);
  ::munmap(data_, cap_);
  data_ = nullptr;
  size_ = cap_ = wiped_ = 0;
}

void FileBuffer::release_front(std::size_t n) noexcept {
  n = std::min(n, size_);
  if (n <= wiped_) return;
  vault::secure_zero(data_ + wiped_, n - wiped_);
  // Whole large pages only: giving back part of one would break it into
  // small ones for the rest of the read. The page n falls in may still be
  // read.
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data_);
  const std::uintptr_t from = std::max(start, (start + wiped_) & ~(kLarge - 1));
  const std::uintptr_t to = (start + n) & ~(kLarge - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  wiped_ = n;
}

void FileBuffer::grow(std::size_t cap) {
  // Pages of its own, asked to be huge ones where the system allows: a large
  // export is read into some fifty faults instead of tens of thousands.
  constexpr std::size_t kHuge = 2u << 20;
  cap = (cap + 4095) & ~std::size_t{4095};
  void* p = ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (cap >= kHuge) (void)::madvise(p, cap, MADV_HUGEPAGE);
  char* bigger = static_cast<char*>(p);  // not written: the read fills it
  if (size_ != 0) std::memcpy(bigger, data_, size_);
  const std::size_t size = size_;
  clear();
  data_ = bigger;
  size_ = size;
  cap_ = cap;
}

std::expected<FileBuffer, ImportError> read_file(const std::filesystem::path& path, std::uint64_t limit) {
  const std::string& p = path.native();
  if (p.find('\0') != std::string::npos) return std::unexpected(ImportError::io("invalid input parameter"));
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(io(errno));
  return read_open_file(fd.get(), limit);
}

std::expected<FileBuffer, ImportError> read_open_file(int fd, std::uint64_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(io(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(io(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(ImportError::io("not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(ImportError::too_large());

  FileBuffer buf;
  // Room for the reported size and one byte more, so that a file that grew
  // since fstat is noticed without a second allocation in the common case.
  buf.grow(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), limit) + 1));
  while (true) {
    if (buf.size_ == buf.cap_) {
      if (buf.size_ > limit) break;
      buf.grow(static_cast<std::size_t>(
          std::min<std::uint64_t>(limit + 1, std::max<std::uint64_t>(std::uint64_t{buf.size_} * 2, 65536))));
    }
    const ssize_t n = ::read(fd, buf.data_ + buf.size_, buf.cap_ - buf.size_);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      return std::unexpected(io(err));
    }
    if (n == 0) break;
    buf.size_ += static_cast<std::size_t>(n);
  }
  if (buf.size_ > limit) return std::unexpected(ImportError::too_large());
  return buf;
}

std::expected<Format, ImportError> detect(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 4 && bytes[0] == 0x50 && bytes[1] == 0x4B && bytes[2] == 0x03 && bytes[3] == 0x04)
    return Format::OnePux;
  const std::string_view t = without_bom(as_text(bytes));
  for (char c : t) {
    if (is_ascii_space(c)) continue;
    if (c == '{') return Format::BitwardenJson;
    break;
  }

  const std::filesystem::path file_name = path.filename();
  const std::string& name = file_name.native();
  if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (vtext::is_valid_utf8(ext) && lower_ascii(ext) == "1pux") return Format::OnePux;
  }

  if (csv_import::looks_utf16(t)) return std::unexpected(ImportError::utf16());
  const std::string header = lower_ascii(lossy_utf8(t.substr(0, t.find('\n'))));
  bool bitwarden = false, password = false, username = false, website = false, otpauth = false, onepw_extra = false;
  std::string_view rest = header;
  while (true) {
    const std::size_t cut = rest.find(',');
    const std::string_view col = vtext::trim(trim_quotes(vtext::trim(rest.substr(0, cut))));
    if (col == "login_uri" || col == "login_password" || col == "login_username") bitwarden = true;
    if (col == "password") password = true;
    if (col == "username") username = true;
    if (col == "website") website = true;
    if (col == "otpauth") otpauth = true;
    if (col == "archived" || col == "favorite" || col == "tags") onepw_extra = true;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (bitwarden) return Format::BitwardenCsv;
  if (!password && !username) return std::unexpected(ImportError::unrecognized());
  if (website) return Format::OnePasswordCsv;
  if (otpauth && onepw_extra) return Format::OnePasswordCsv;
  return Format::BrowserCsv;
}

std::expected<ReaderOutput, ImportError> read_entries(std::span<const std::uint8_t> bytes, Format format,
                                                      std::optional<std::uint64_t> budget, const Consumed& consumed) {
  const std::string_view text = without_bom(as_text(bytes));
  // The readers count from the end of a byte-order mark.
  Consumed told;
  if (consumed) told = [&consumed, skipped = bytes.size() - text.size()](std::size_t n) { consumed(skipped + n); };
  std::expected<ReaderOutput, ImportError> read = std::unexpected(ImportError::unrecognized());
  switch (format) {
    case Format::OnePux: read = onepux::parse(bytes, budget); break;
    case Format::BitwardenJson: read = bitwarden::parse(text, budget, told); break;
    case Format::OnePasswordCsv:
    case Format::BitwardenCsv:
    case Format::BrowserCsv: read = csv_import::parse(text, format, budget, told); break;
  }
  if (!read) return std::unexpected(std::move(read.error()));
  if (read->over_budget()) return std::unexpected(ImportError::too_many(read->entries()));
  return read;
}

ImportBatch assemble(ReaderOutput&& read, Format format) {
  ImportBatch batch;
  batch.format = format;
  batch.items = std::move(read.drafts);
  // Each item's name is derived first,
  for (ImportItem& item : batch.items) {
    std::optional<std::string_view> first_url;
    if (item.url_count() != 0) first_url = item.url(0);
    item.name = derive_name(item.title(), first_url);
    item.format = format;
  }
  // then made unique, in order.
  NameSet used;
  used.reserve(batch.items.size());
  for (ImportItem& item : batch.items) item.name = unique_name(item.name, used);
  batch.skipped = std::move(read.skipped);
  return batch;
}

std::expected<ImportBatch, ImportError> parse_bytes(std::span<const std::uint8_t> bytes, Format format,
                                                    std::optional<std::uint64_t> budget) {
  auto read = read_entries(bytes, format, budget);
  if (!read) return std::unexpected(std::move(read.error()));
  return assemble(std::move(*read), format);
}

std::expected<ImportBatch, ImportError> parse_path(const std::filesystem::path& path, std::optional<Format> format) {
  auto buf = read_file(path);
  if (!buf) return std::unexpected(buf.error());
  const std::span<const std::uint8_t> bytes = buf->bytes();
  if (!format) {
    auto detected = detect(path, bytes);
    if (!detected) return std::unexpected(detected.error());
    format = *detected;
  }
  // What the reader is done with goes as it reads: the file is not held
  // whole beside the entries built from it.
  auto read = read_entries(bytes, *format, std::nullopt, [&buf](std::size_t n) { buf->release_front(n); });
  // The entries hold their own texts: the file is wiped and released before
  // the names are given, so that the two are never held together with the
  // names' index.
  buf->clear();
  if (!read) return std::unexpected(std::move(read.error()));
  return assemble(std::move(*read), *format);
}

}  // namespace zelk::import
