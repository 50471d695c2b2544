/*
 * Builds zip archives in memory byte by byte, including ones whose headers disagree with their
 * contents. make_zip writes a local header and body for each member while collecting the central
 * directory in a second string, then appends that directory and the end records. The put helpers
 * write the integers, and zlib supplies the Deflate streams and checksums.
 */
#include "zip_writer.hpp"

#include <zlib.h>

#include <stdexcept>

namespace zelk::import::testing {
namespace {

// Writes the low byte first and drops whatever exceeds the width, so the signature 0x04034b50
// comes out as the bytes 50 4B 03 04, which begin with "PK".
void put16(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 2; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put32(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string deflate_zeros(int mib, int level) {
  std::string body;
  z_stream z{};
  // Negative window bits select raw Deflate without the zlib header and trailer, which is the form
  // zip members use.
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  const std::string chunk(1 << 20, '\0');
  char out[1 << 16];
  for (int i = 0; i < mib; ++i) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    z.avail_in = static_cast<uInt>(chunk.size());
    // Z_FINISH goes with the last chunk only, because it ends the stream. With mib at 0 the loop
    // never runs and the result is empty.
    const int flush = i + 1 == mib ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer means more output may be pending, so deflate is called again. Once
    // space is left over, the chunk has been consumed and next_in can be reset.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, flush);
      body.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return body;
}

std::string deflate_raw(const std::string& data, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound gives the worst-case size, which lets a single Z_FINISH call complete the stream;
  // the string is cut to the real length afterwards.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string make_zip(const std::vector<ZipMember>& members, const ZipOptions& opt) {
  std::string out;
  std::string central;
  for (const auto& m : members) {
    const std::string body = m.method == 8 ? deflate_raw(m.data) : m.data;
    // The checksum covers the uncompressed data, whatever the method.
    const std::uint32_t crc =
        m.crc.value_or(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()),
                                                        static_cast<uInt>(m.data.size()))));
    const std::uint64_t usize = m.uncompressed.value_or(m.data.size());
    // Taken before the local header is written, because the directory entry must point at that
    // header's first byte.
    const std::uint64_t offset = out.size();

    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, m.flags);
    put16(out, m.method);
    put32(out, 0);  // time, date
    put32(out, crc);
    put32(out, body.size());
    put32(out, usize);
    put16(out, m.name.size());
    put16(out, 0);
    out += m.name;
    out += body;

    std::string extra;
    if (m.zip64_sizes) {
      // The extra field holds three 8-byte values, 24 bytes in all, in the fixed order
      // uncompressed size, compressed size, offset. They stand in for the three 0xFFFFFFFF markers
      // below.
      put16(extra, 0x0001);
      put16(extra, 24);
      put64(extra, usize);
      put64(extra, body.size());
      put64(extra, offset);
    }
    put32(central, 0x02014b50);
    put16(central, 45);
    put16(central, 20);
    put16(central, m.flags);
    put16(central, m.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, m.zip64_sizes ? 0xFFFFFFFF : body.size());
    put32(central, m.zip64_sizes ? 0xFFFFFFFF : usize);
    put16(central, m.name.size());
    put16(central, extra.size());
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, m.zip64_sizes ? 0xFFFFFFFF : offset);
    central += m.name;
    central += extra;
  }
  const std::uint64_t dir_offset = out.size();
  out += central;
  if (opt.zip64_end) {
    const std::uint64_t rec = out.size();
    put32(out, 0x06064b50);
    // The record's size leaves out its signature and this size field: 56 - 12 = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, members.size());
    put64(out, members.size());
    put64(out, central.size());
    put64(out, dir_offset);
    if (!opt.drop_locator) {
      put32(out, 0x07064b50);
      put32(out, 0);
      // The locator gives the position of the zip64 record, which readers reach by way of the end
      // record.
      put64(out, rec);
      put32(out, 1);
    }
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, opt.zip64_end ? 0xFFFF : members.size());
  put16(out, opt.zip64_end ? 0xFFFF : members.size());
  put32(out, central.size());
  put32(out, opt.zip64_end ? 0xFFFFFFFF : dir_offset);
  put16(out, opt.comment.size());
  out += opt.comment;
  return out;
}

}  // namespace zelk::import::testing
