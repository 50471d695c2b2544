/*
 * Extracts one named member of a zip archive held in memory. read_member() asks find_entry() for
 * the member's central directory record, uses the local header only to find where the data starts,
 * then copies or inflates the data and checks its length and CRC. Offsets and lengths come from
 * the archive itself, so each is checked against the bytes before use. Decompressed text and
 * zlib's working memory may hold secrets: the result lives in a SecretBuffer, and the temporary
 * buffers are wiped.
 */
#include "zelk/import/zipread.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace zelk::import::zipread {
namespace {

// Signatures as le_at() yields them: the bytes 50 4b 05 06 in the archive read as 0x06054b50.
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint64_t kEndRecord = 22;
// The comment length is a 16-bit field, so the end record starts at most 22 + 65,535 = 65,557
// bytes before the end of the archive.
constexpr std::uint64_t kMaxComment = 65'535;

// True when [pos, pos + n) lies inside `b`, without overflowing.
bool fits(Bytes b, std::uint64_t pos, std::uint64_t n) { return pos <= b.size() && n <= b.size() - pos; }

// Reads a little-endian integer at any alignment and on any host byte order. Each byte is widened
// to T before the shift, so a high byte does not shift into the sign bit of an int. Callers may
// dereference the result unchecked only where they have already shown that the bytes are there.
template <class T>
std::expected<T, ImportError> le_at(Bytes b, std::uint64_t pos) {
  if (!fits(b, pos, sizeof(T))) return std::unexpected(bad("truncated zip archive"));
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(b[pos + i]) << (8 * i));
  return v;
}

// What the central directory says of one member. Sizes and offset are 64 bits wide so that zip64
// values can replace the 32-bit ones.
struct Entry {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  std::uint64_t local_offset = 0;
};

// Works from the end of the archive: end record, then the zip64 record if needed, then the central
// directory entry by entry. The name must match byte for byte, and the first match is returned
// even if a later entry has the same name.
std::expected<Entry, ImportError> find_entry(Bytes b, std::string_view name) {
  const std::uint64_t len = b.size();
  if (len < kEndRecord) return std::unexpected(bad("not a zip archive"));

  const std::uint64_t lowest = len - std::min<std::uint64_t>(len, kEndRecord + kMaxComment);
  std::uint64_t end = 0;
  bool found = false;
  // Scans backwards, so the signature nearest the end wins. The test decrements before the body
  // runs, which lets position 0 be tried without an unsigned underflow: for a 22-byte archive p
  // starts at 1 and the body sees 0. No p exceeds len - 22, so the four-byte read fits.
  for (std::uint64_t p = len - kEndRecord + 1; p-- > lowest;) {
    if (b[p] == 0x50 && *le_at<std::uint32_t>(b, p) == kEndSig) {
      end = p;
      found = true;
      break;
    }
  }
  if (!found) return std::unexpected(bad("not a zip archive"));

  auto count16 = u16_at(b, end + 10);
  auto offset32 = u32_at(b, end + 16);
  if (!count16) return std::unexpected(count16.error());
  if (!offset32) return std::unexpected(offset32.error());
  std::uint64_t count = *count16;
  std::uint64_t dir = *offset32;

  // A field filled with ones means the real number is in the zip64 end record. It is reached
  // through a 20-byte locator directly before the ordinary end record, hence the check that 20
  // bytes precede it.
  if (count == 0xFFFF || dir == 0xFFFFFFFF) {
    if (end < 20) return std::unexpected(bad("truncated zip64 archive"));
    const std::uint64_t locator = end - 20;
    if (*le_at<std::uint32_t>(b, locator) != kZip64LocatorSig) return std::unexpected(bad("zip64 locator missing"));
    auto rec = u64_at(b, locator + 8);
    if (!rec) return std::unexpected(rec.error());
    auto sig = u32_at(b, *rec);
    if (!sig) return std::unexpected(sig.error());
    if (*sig != kZip64EndSig) return std::unexpected(bad("zip64 end record missing"));
    auto c = u64_at(b, *rec + 32);
    if (!c) return std::unexpected(c.error());
    auto o = u64_at(b, *rec + 48);
    if (!o) return std::unexpected(o.error());
    count = *c;
    dir = *o;
  }

  std::uint64_t pos = dir;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Every entry takes at least 46 bytes, so this walk ends within the bytes.
    auto sig = u32_at(b, pos);
    if (!sig) return std::unexpected(sig.error());
    if (*sig != kCentralSig) return std::unexpected(bad("corrupt zip central directory"));
    if (!fits(b, pos, 46)) return std::unexpected(bad("truncated zip archive"));
    const std::uint64_t name_len = *le_at<std::uint16_t>(b, pos + 28);
    const std::uint64_t extra_len = *le_at<std::uint16_t>(b, pos + 30);
    const std::uint64_t comment_len = *le_at<std::uint16_t>(b, pos + 32);
    // At most 46 + 3 * 65,535 = 196,651. The sum may step past the end of the bytes; the signature
    // read of the next round then fails.
    const std::uint64_t total = 46 + name_len + extra_len + comment_len;
    if (!fits(b, pos, 46 + name_len)) return std::unexpected(bad("truncated zip archive"));
    const std::string_view entry_name(reinterpret_cast<const char*>(b.data() + pos + 46), name_len);
    if (entry_name != name) {
      pos += total;
      continue;
    }
    if (!fits(b, pos, 46 + name_len + extra_len)) return std::unexpected(bad("truncated zip archive"));

    Entry e;
    e.flags = *le_at<std::uint16_t>(b, pos + 8);
    e.method = *le_at<std::uint16_t>(b, pos + 10);
    e.crc = *le_at<std::uint32_t>(b, pos + 16);
    e.compressed = *le_at<std::uint32_t>(b, pos + 20);
    e.uncompressed = *le_at<std::uint32_t>(b, pos + 24);
    e.local_offset = *le_at<std::uint32_t>(b, pos + 42);

    // Extra block: the zip64 field supplies the values whose 32-bit field
    // holds 0xFFFFFFFF, in the order uncompressed, compressed, offset.
    std::uint64_t x = pos + 46 + name_len;
    const std::uint64_t x_end = x + extra_len;
    // x never passes x_end, because each block's size is checked against the rest, so the
    // subtraction cannot wrap. A tail of fewer than four bytes cannot hold a block header and is
    // ignored.
    while (x_end - x >= 4) {
      const std::uint16_t id = *le_at<std::uint16_t>(b, x);
      const std::uint64_t size = *le_at<std::uint16_t>(b, x + 2);
      const std::uint64_t data = x + 4;
      if (size > x_end - data) return std::unexpected(bad("truncated zip archive"));
      if (id == 0x0001) {
        std::uint64_t* wanted[3] = {&e.uncompressed, &e.compressed, &e.local_offset};
        std::uint64_t at = data;
        for (std::uint64_t* v : wanted) {
          // Only values marked with ones take up space in the block. If both sizes are marked and
          // the offset is not, 16 bytes are read and the offset stays as it was.
          if (*v != 0xFFFFFFFF) continue;
          if (data + size - at < 8) return std::unexpected(bad("truncated zip archive"));
          *v = *le_at<std::uint64_t>(b, at);
          at += 8;
        }
      }
      x = data + size;
    }
    return e;
  }
  return std::unexpected(bad("entry not found in archive"));
}

// zlib's own buffers (its window holds recent output) are wiped when freed.
voidpf wiping_alloc(voidpf, uInt items, uInt size) {
  // zlib does not pass a size when it frees, so the length is kept in front of the block. Sixteen
  // bytes are set aside, more than the length needs, to keep the returned address aligned as
  // malloc's was.
  const std::size_t n = static_cast<std::size_t>(items) * size;
  auto* p = static_cast<unsigned char*>(std::malloc(n + 16));
  if (p == nullptr) return Z_NULL;
  std::memcpy(p, &n, sizeof n);
  return p + 16;
}

// Steps back to the stored length and wipes the block before releasing it. It may only be given
// addresses that came from wiping_alloc().
void wiping_free(voidpf, voidpf addr) {
  auto* p = static_cast<unsigned char*>(addr) - 16;
  std::size_t n = 0;
  std::memcpy(&n, p, sizeof n);
  vault::secure_zero(addr, n);
  std::free(p);
}

// Raw Deflate into `out`. The stream is inflated up to kMaxMember + 1 bytes,
// so that its length is known up to the cap; only the first `keep` bytes are
// stored (the declared size and one byte more: anything longer fails the
// integrity check anyway), in a buffer that is reserved once and never grows
// past them. A header may declare any size, so the reservation is also bounded
// by what the compressed bytes can produce. Returns the length produced, or
// none on a Deflate error.
std::optional<std::uint64_t> inflate_raw(Bytes in, std::uint64_t keep, vault::SecretBuffer& out) {
  // Deflate cannot expand past about 1032:1.
  constexpr std::uint64_t kMaxRatio = 1032;
  // For 10 compressed bytes the bound is 10 * 1032 + 1024 = 11,344, however large the declared
  // size. Inputs whose product would overflow get the largest value, leaving `keep` to decide.
  const std::uint64_t bound = in.size() > (UINT64_MAX - 1024) / kMaxRatio ? UINT64_MAX : in.size() * kMaxRatio + 1024;
  keep = std::min(keep, kMaxMember + 1);
  out.reserve(static_cast<std::size_t>(std::min(keep, bound)));

  z_stream z{};
  z.zalloc = wiping_alloc;
  z.zfree = wiping_free;
  // Negative window bits tell zlib to expect raw Deflate, without a zlib header or checksum; the
  // zip CRC is checked in read_member() instead.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  constexpr std::uint64_t kLimit = kMaxMember + 1;
  unsigned char chunk[64 * 1024];
  std::uint64_t consumed = 0;
  std::uint64_t produced_total = 0;
  bool ok = false;
  while (true) {
    // avail_in is a 32-bit count on common platforms, so large input is handed over in pieces of
    // at most 1 GiB, and `consumed` advances by what zlib really took.
    const std::uint64_t in_chunk = std::min<std::uint64_t>(in.size() - consumed, 1u << 30);
    z.next_in = const_cast<Bytef*>(in.data() + consumed);
    z.avail_in = static_cast<uInt>(in_chunk);
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    const int rc = inflate(&z, Z_NO_FLUSH);
    consumed += in_chunk - z.avail_in;
    const std::size_t produced = sizeof chunk - z.avail_out;
    // Once `keep` bytes are stored, further output is still counted but not kept.
    if (out.size() < keep) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(produced, keep - out.size()));
      out.append(std::string_view(reinterpret_cast<const char*>(chunk), take));
    }
    produced_total = std::min(kLimit, produced_total + produced);
    if (produced_total >= kLimit) {
      ok = true;  // over the cap: the caller reports the size
      break;
    }
    if (rc == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (rc == Z_BUF_ERROR && produced == 0) break;  // no progress: the stream is cut short
    // Z_BUF_ERROR together with some output is not fatal; the next round offers a fresh chunk.
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  // Failures in the loop leave by break, not return, so that the zlib state is released and the
  // chunk wiped on those paths too.
  inflateEnd(&z);
  vault::secure_zero(chunk, sizeof chunk);
  if (!ok) return std::nullopt;
  return produced_total;
}

}  // namespace

// Fixed-width forms of le_at(), which is a template private to this source.
std::expected<std::uint16_t, ImportError> u16_at(Bytes b, std::uint64_t pos) { return le_at<std::uint16_t>(b, pos); }
std::expected<std::uint32_t, ImportError> u32_at(Bytes b, std::uint64_t pos) { return le_at<std::uint32_t>(b, pos); }
std::expected<std::uint64_t, ImportError> u64_at(Bytes b, std::uint64_t pos) { return le_at<std::uint64_t>(b, pos); }

ImportError bad(std::string_view what) { return ImportError::malformed(what); }

// Refuses encrypted or oversized members before touching their data. The result is returned only
// when length and CRC both agree with the central directory.
std::expected<vault::SecretBuffer, ImportError> read_member(Bytes b, std::string_view name) {
  auto entry = find_entry(b, name);
  if (!entry) return std::unexpected(entry.error());
  const Entry& e = *entry;

  if (e.flags & 1) return std::unexpected(bad("encrypted zip entries are not supported"));
  if (e.uncompressed > kMaxMember) return std::unexpected(ImportError::too_large());

  auto sig = u32_at(b, e.local_offset);
  if (!sig) return std::unexpected(sig.error());
  if (*sig != kLocalSig) return std::unexpected(bad("corrupt zip local header"));
  // The local name and extra block can differ in length from the central ones, so the data start
  // has to be computed from the local header.
  auto name_len = u16_at(b, e.local_offset + 26);
  if (!name_len) return std::unexpected(name_len.error());
  auto extra_len = u16_at(b, e.local_offset + 28);
  if (!extra_len) return std::unexpected(extra_len.error());
  // local_offset lies inside the bytes here, so this sum cannot overflow.
  const std::uint64_t start = e.local_offset + 30 + *name_len + *extra_len;
  if (e.compressed > UINT64_MAX - start) return std::unexpected(bad("zip offset out of range"));
  if (!fits(b, start, e.compressed)) return std::unexpected(bad("truncated zip entry"));
  const Bytes data = b.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(e.compressed));

  vault::SecretBuffer out;
  std::uint64_t length = 0;
  if (e.method == 0) {
    if (data.size() > kMaxMember) return std::unexpected(ImportError::too_large());
    out.assign(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    length = out.size();
  } else if (e.method == 8) {
    // Asks for one byte more than declared, which cannot overflow after the size check above. With
    // 100 declared and 150 produced, 101 bytes are stored, the length comes back as 150, and the
    // comparison below rejects the member.
    auto produced = inflate_raw(data, e.uncompressed + 1, out);
    if (!produced) return std::unexpected(bad("zip entry could not be decompressed"));
    length = *produced;
  } else {
    return std::unexpected(bad("unsupported zip compression method"));
  }

  // inflate_raw() stops counting at kMaxMember + 1, so an oversized stream is reported as too
  // large rather than as a failed integrity check.
  if (length > kMaxMember) return std::unexpected(ImportError::too_large());
  if (length != e.uncompressed) return std::unexpected(bad("zip entry failed its integrity check"));
  const auto crc = crc32_z(0L, reinterpret_cast<const Bytef*>(out.data()), out.size());
  if (out.size() != e.uncompressed || crc != e.crc)
    return std::unexpected(bad("zip entry failed its integrity check"));
  return out;
}

}  // namespace zelk::import::zipread
