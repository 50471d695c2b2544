/*
 * Checks that the zip reader returns a member's exact bytes and answers each kind of damage with a
 * specific error. Archives come from make_zip; where its options cannot express the damage, put
 * overwrites header bytes in place at positions found by central and end_record. The offsets
 * follow the zip layout: a local header has 30 fixed bytes, a directory entry 46, and the name
 * "export.data" adds 11. A change to the order of fields in make_zip would therefore break these
 * patches.
 */
#include <gtest/gtest.h>

#include <functional>

#include <zlib.h>

#include "zelk/import/zipread.hpp"
#include "zip_writer.hpp"

namespace {

using namespace zelk::import;
using testing_zip = zelk::import::testing::ZipMember;
using zelk::import::testing::make_zip;
using zelk::import::testing::ZipOptions;

// Copies the content into a string of its own, since the object behind the view is local to this
// function.
std::expected<std::string, ImportError> read(const std::string& zip, std::string_view name = "export.data") {
  auto r = zipread::read_member({reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()}, name);
  if (!r) return std::unexpected(r.error());
  return std::string(r->view());
}

// Overwrites existing bytes, low byte first, and never grows the string, so pos + bytes must lie
// inside it.
void put(std::string& s, std::size_t pos, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[pos + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Finds the first directory entry, so tests that patch an entry use archives with a single member.
// end_record searches from the back because the end record comes last.
std::size_t central(const std::string& zip) { return zip.find(std::string("PK\x01\x02", 4)); }
std::size_t end_record(const std::string& zip) { return zip.rfind(std::string("PK\x05\x06", 4)); }

const std::string kDoc = R"({"accounts":[{"vaults":[]}]})";

TEST(ZipRead, StoredAndDeflatedGiveTheSameBytes) {
  const std::string content = kDoc + std::string(5000, ' ');
  for (std::uint16_t method : {0, 8}) {
    // Another member comes first, so the wanted one starts at a non-zero offset and has to be
    // found by name.
    auto got = read(make_zip({{"readme.txt", "hi", 0}, {"export.data", content, method}}));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, content);
  }
  // Zip64 end records and zip64 sizes in the extra field.
  auto z64 = read(make_zip({{"export.data", content, 8, 0, {}, {}, true}}, ZipOptions{.zip64_end = true}));
  ASSERT_TRUE(z64) << z64.error().message();
  EXPECT_EQ(*z64, content);
  // An end record followed by a comment is still found.
  auto commented = read(make_zip({{"export.data", content, 8}}, ZipOptions{.comment = std::string(1000, 'c')}));
  ASSERT_TRUE(commented);
  EXPECT_EQ(*commented, content);
}

// Each case builds its archive when its turn comes and names the exact message expected, so damage
// caught by a different check also fails the test.
TEST(ZipRead, Errors) {
  const std::string good = make_zip({{"export.data", kDoc, 0}});
  struct Case {
    const char* what;
    std::function<std::string()> build;
    std::string expected;  // empty: the too-large error
  };
  // The two size limits here come from the end record: it takes at least 22 bytes, hence 21 are
  // too few, and its comment length is a 16-bit number, so 65536 trailing bytes put it out of
  // reach.
  const Case cases[] = {
      {"21 bytes", [] { return std::string(21, 'P'); }, "not a zip archive"},
      {"no end record", [] { return std::string(100, 'x'); }, "not a zip archive"},
      {"end record beyond the comment window",
       [&] { return good + std::string(65536, 'x'); }, "not a zip archive"},
      {"no export.data", [] { return make_zip({{"other.json", "{}"}}); }, "entry not found in archive"},
      {"name in capitals", [] { return make_zip({{"EXPORT.DATA", "{}"}}); }, "entry not found in archive"},
      {"name inside a folder", [] { return make_zip({{"x/export.data", "{}"}}); }, "entry not found in archive"},
      {"one bit flipped in stored data",
       [&] {
         std::string z = good;
         // Data starts at 30 + 11 = 41, so this turns the fourth byte of the document from 'c'
         // (0x63) into 'g' (0x67). The length stays right and only the checksum can tell.
         z[30 + 11 + 3] ^= 0x04;
         return z;
       },
       "zip entry failed its integrity check"},
      {"declared size differs", [] { return make_zip({{"export.data", kDoc, 8, 0, {}, 3}}); },
       "zip entry failed its integrity check"},
      {"zip64 locator missing",
       [] { return make_zip({{"export.data", kDoc}}, ZipOptions{.zip64_end = true, .drop_locator = true}); },
       "zip64 locator missing"},
      {"zip64 needed but no room", [] {
         std::string z = make_zip({}, {});
         // An archive without members is just the end record. A count of 0xFFFF calls for a zip64
         // locator in front of it, but the record already starts at byte 0.
         put(z, 10, 0xFFFF, 2);
         return z;
       }, "truncated zip64 archive"},
      {"zip64 end record missing",
       [] {
         std::string z = make_zip({{"export.data", kDoc}}, ZipOptions{.zip64_end = true});
         z[z.find(std::string("PK\x06\x06", 4)) + 3] = 9;
         return z;
       },
       "zip64 end record missing"},
      {"zip64 record offset far outside",
       [] {
         std::string z = make_zip({{"export.data", kDoc}}, ZipOptions{.zip64_end = true});
         // Offset 8 in the locator holds the position of the zip64 record. This one is so close to
         // 2^64 that adding a record length would wrap around to a small number.
         put(z, z.find(std::string("PK\x06\x07", 4)) + 8, 0xFFFFFFFFFFFFFFF0ull, 8);
         return z;
       },
       "truncated zip archive"},
      {"directory offset points at data",
       [&] {
         std::string z = good;
         // Offset 16 in the end record is the start of the directory. Byte 30 is where the
         // member's name begins, so no directory signature is found there.
         put(z, end_record(z) + 16, 30, 4);
         return z;
       },
       "corrupt zip central directory"},
      {"directory offset past the end",
       [&] {
         std::string z = good;
         put(z, end_record(z) + 16, 0x7FFFFFFF, 4);
         return z;
       },
       "truncated zip archive"},
      {"entry count larger than the directory",
       [&] {
         std::string z = make_zip({{"a", "1"}});
         // Member "a" does not match the wanted name, so the search goes on to a second entry and
         // meets the end record instead.
         put(z, end_record(z) + 10, 500, 2);
         return z;
       },
       "corrupt zip central directory"},
      {"name runs past the end",
       [&] {
         std::string z = good;
         // Offset 28 in a directory entry is the length of the name.
         put(z, central(z) + 28, 0xFFFF, 2);
         return z;
       },
       "truncated zip archive"},
      {"encrypted flag", [] { return make_zip({{"export.data", kDoc, 8, 1}}); },
       "encrypted zip entries are not supported"},
      {"unsupported method", [] { return make_zip({{"export.data", kDoc, 12}}); },
       "unsupported zip compression method"},
      {"declared size over 128 MiB", [] { return make_zip({{"export.data", kDoc, 8, 0, {}, 134217729}}); }, ""},
      {"declared zip64 size near 2^64",
       [] { return make_zip({{"export.data", kDoc, 8, 0, {}, 0xFFFFFFFFFFFFFFF0ull, true}}); }, ""},
      {"local header signature wrong",
       [&] {
         std::string z = good;
         z[2] = 9;
         return z;
       },
       "corrupt zip local header"},
      {"local header offset past the end",
       [&] {
         std::string z = good;
         // Offset 42 in a directory entry is the position of the local header.
         put(z, central(z) + 42, 0x7FFFFFF0, 4);
         return z;
       },
       "truncated zip archive"},
      {"compressed size past the end",
       [&] {
         std::string z = good;
         // Offset 20 is the compressed size; 5000 is more than the whole archive holds.
         put(z, central(z) + 20, 5000, 4);
         return z;
       },
       "truncated zip entry"},
      {"zip64 compressed size overflows",
       [] {
         std::string z = make_zip({{"export.data", kDoc, 0, 0, {}, {}, true}});
         // Skips the fixed entry, the name, the 4-byte extra field header and the 8-byte
         // uncompressed size to reach the compressed size. Added to the start of the data, this
         // value would overflow 64 bits.
         put(z, central(z) + 46 + 11 + 4 + 8, 0xFFFFFFFFFFFFFFFFull, 8);
         return z;
       },
       "zip offset out of range"},
      {"zip64 extra field too short",
       [] {
         std::string z = make_zip({{"export.data", kDoc, 0, 0, {}, {}, true}});
         put(z, central(z) + 46 + 11 + 2, 16, 2);  // only two of the three values
         return z;
       },
       "truncated zip archive"},
      {"deflate data is garbage",
       [] {
         std::string z = make_zip({{"export.data", kDoc, 0}});
         // Relabels the stored member as deflated in the directory only. The local header still
         // says stored, so the case relies on the reader taking the method from the directory.
         put(z, central(z) + 10, 8, 2);
         z[30 + 11] = '\xFF';  // reserved block type 3
         return z;
       },
       "zip entry could not be decompressed"},
      {"deflate stream cut short",
       [] {
         const std::string body = zelk::import::testing::deflate_raw(std::string(20000, 'a') + kDoc);
         // Stored with method 0 so that make_zip does not compress the half stream again; the
         // patch below then marks it as deflated.
         std::string z = make_zip({{"export.data", body.substr(0, body.size() / 2), 0}});
         put(z, central(z) + 10, 8, 2);
         return z;
       },
       "zip entry could not be decompressed"},
  };
  for (const auto& c : cases) {
    auto got = read(c.build());
    ASSERT_FALSE(got) << c.what;
    if (c.expected.empty()) {
      EXPECT_EQ(got.error(), ImportError::too_large()) << c.what;
    } else {
      EXPECT_EQ(got.error(), ImportError::malformed(c.expected)) << c.what << ": " << got.error().message();
    }
  }
}

TEST(ZipRead, BombStopsAtTheCap) {
  // 129 MiB of zeros deflate to about 130 KB; the entry claims 1000 bytes.
  const std::string body = zelk::import::testing::deflate_zeros(129);
  // The expected error is the cap and not a size mismatch, so output must be counted while
  // inflating, without relying on the declared 1000 bytes.
  std::string z = make_zip({{"export.data", body, 0, 0, {}, 1000}});
  put(z, central(z) + 10, 8, 2);
  auto got = read(z);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ImportError::too_large());
}

TEST(ZipRead, DeclaredSizeIsNotTrusted) {
  // A member of a few bytes that declares 128 MiB (the largest size allowed):
  // the reader fails the integrity check without having made room for it.
  const std::string small = make_zip({{"export.data", kDoc, 8, 0, {}, zipread::kMaxMember}});
  // The headers take 120 bytes here (30 + 11, 46 + 11 and 22), which leaves under 80 for the
  // compressed document.
  ASSERT_LT(small.size(), 200u);
  auto got = read(small);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ImportError::malformed("zip entry failed its integrity check"));
}

TEST(ZipRead, LittleEndianAccessorsCheckBounds) {
  const std::uint8_t b[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Bytes 7 and 8 read low byte first give 0x0807, and offset 6 is the last one where two bytes
  // fit.
  EXPECT_EQ(*zipread::u16_at(b, 6), 0x0807);
  EXPECT_EQ(*zipread::u32_at(b, 0), 0x04030201u);
  EXPECT_EQ(*zipread::u64_at(b, 0), 0x0807060504030201ull);
  EXPECT_EQ(zipread::u16_at(b, 7).error(), ImportError::malformed("truncated zip archive"));
  EXPECT_FALSE(zipread::u64_at(b, 1));
  // Adding 4 to this offset wraps around to 2, which would pass a plain "offset + 4 <= size"
  // check.
  EXPECT_FALSE(zipread::u32_at(b, 0xFFFFFFFFFFFFFFFEull));
}

}  // namespace
