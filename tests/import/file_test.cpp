#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "helpers.hpp"
#include "zip_writer.hpp"
#include "zelk/testing/temp_dir.hpp"

namespace {

using namespace zelk::import;
using namespace zelk::import::testing;
namespace fs = std::filesystem;

using zelk::testing::TempDir;

TEST(Detect, Rules) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<Format> expected;  // none: unrecognized
  };
  const std::string zip = make_zip({{"export.data", "{}"}});
  const Case cases[] = {
      {"export.csv", zip, Format::OnePux},
      {"EXPORT.1PUX", "title,password\n", Format::OnePux},
      {".1pux", "title,password\n", Format::BrowserCsv},
      {"dir.1pux/export.csv", "title,password\n", Format::BrowserCsv},
      {"x.\xFF", "title,password\n", Format::BrowserCsv},
      {"data.json", "\n\n  \t{\"items\":[]}", Format::BitwardenJson},
      {"data.json", "\xEF\xBB\xBF \r\n{", Format::BitwardenJson},
      {"a.csv", "Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes\n", Format::OnePasswordCsv},
      {"a.csv", "\xEF\xBB\xBFTITLE,url,username,PASSWORD,otpauth,FAVORITE\r\nx", Format::OnePasswordCsv},
      {"a.csv", "name,url,username,password,note\n", Format::BrowserCsv},
      {"a.csv", "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n",
       Format::BitwardenCsv},
      {"a.csv", "name,login_uri\n", Format::BitwardenCsv},
      {"a.csv", "title,notes,url\n", std::nullopt},
      {"a.csv", "", std::nullopt},
      {"a.csv", "x, \"Password\" ,y\n", Format::BrowserCsv},
      {"a.csv", "website,username\n", Format::OnePasswordCsv},
      {"a.csv", "otpauth,password,tags\n", Format::OnePasswordCsv},
      {"a.csv", "otpauth,password\n", Format::BrowserCsv},
      {"a.csv", "title,pass\xFFword,username\n", Format::BrowserCsv},
      {"a.csv", "PK\x03", std::nullopt},
      // A browser's login-table dump: no format reads its columns.
      {"Login Data.csv", "origin_url,username_value,password_value\nhttps://a.example,ana,x\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = detect(c.name, bytes_of(c.bytes));
    if (c.expected) {
      ASSERT_TRUE(got) << c.name << " " << c.bytes.substr(0, 40);
      EXPECT_EQ(static_cast<Format::Value>(*got), static_cast<Format::Value>(*c.expected)) << c.bytes.substr(0, 40);
    } else {
      ASSERT_FALSE(got) << c.bytes;
      EXPECT_EQ(got.error(), ImportError::unrecognized());
    }
  }
  // UTF-16 text is told as such, not as an unknown layout.
  const std::string utf16("\xFF\xFEn\0a\0m\0e\0,\0p\0a\0s\0s\0w\0o\0r\0d\0\n\0", 30);
  EXPECT_EQ(detect("a.csv", bytes_of(utf16)).error(), ImportError::utf16());
  EXPECT_EQ(detect("a.csv", bytes_of(utf16.substr(2))).error(), ImportError::utf16());
}

TEST(ParsePath, ReadsDetectsAndParses) {
  TempDir dir("zelk-import");
  const auto json = dir.write("vault.json", R"({"items":[{"name":"A","type":1,"login":{"password":"p"}},
                                                {"name":"a","type":1,"login":{"password":"q"}}]})");
  auto b = parse_path(json);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(static_cast<Format::Value>(b->format), Format::BitwardenJson);
  ASSERT_EQ(b->items.size(), 2u);
  EXPECT_EQ(b->items[0].name, "A");
  EXPECT_EQ(b->items[1].name, "A_2");
  // Two reads of an unchanged file give the same names.
  auto again = parse_path(json);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->items[1].name, "A_2");

  const auto pux = dir.write("export.1pux", make_zip({{"export.data", R"({"accounts":[]})"}}));
  auto p = parse_path(pux);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(static_cast<Format::Value>(p->format), Format::OnePux);
  // A given format is not checked against the content.
  auto forced = parse_path(pux, Format::BrowserCsv);
  ASSERT_FALSE(forced);
  EXPECT_EQ(forced.error().kind, ImportError::Kind::Malformed);

  const auto unknown = dir.write("x.txt", "hello\nworld\n");
  EXPECT_EQ(parse_path(unknown).error(), ImportError::unrecognized());
}

TEST(ParsePath, FileErrors) {
  TempDir dir("zelk-import");
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<fs::path, std::string> cases[] = {
      {dir.path() / "missing.csv", "cannot read the export file: entity not found"},
      {dir.path(), "cannot read the export file: is a directory"},
      {fifo, "cannot read the export file: not a regular file"},
      {"/dev/zero", "cannot read the export file: not a regular file"},
      {fs::path(std::string("bad\0name", 8)), "cannot read the export file: invalid input parameter"},
      {dir.write("f", "x") / "sub", "cannot read the export file: not a directory"},
  };
  for (const auto& [path, msg] : cases) {
    auto b = parse_path(path);
    ASSERT_FALSE(b) << path;
    EXPECT_EQ(b.error().message(), msg) << path;
  }
}

TEST(ParsePath, SizeLimit) {
  TempDir dir("zelk-import");
  const fs::path big = dir.path() / "big.csv";
  { std::ofstream(big, std::ios::binary).put('x'); }
  fs::resize_file(big, kMaxFileSize);  // sparse: no disk used
  auto exact = read_file(big);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->size(), kMaxFileSize);
  exact->clear();
  fs::resize_file(big, kMaxFileSize + 1);
  auto over = parse_path(big, Format::BrowserCsv);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "the export file is too large");
  // The limit holds for what is read, not only for what the size said.
  const auto small = dir.write("small.csv", std::string(100, 'x'));
  EXPECT_EQ(read_file(small, 99).error(), ImportError::too_large());
  EXPECT_EQ(read_file(small, 100)->size(), 100u);
}

// An export whose entries would take more memory than its budget is refused
// with their number, whether that is seen up front (a JSON array's length)
// or while reading (CSV rows, 1PUX items); within the budget it is read.
TEST(ParseBytes, EntriesPastTheBudgetAreRefusedWithTheirCount) {
  constexpr int kEntries = 2000;
  std::string csv = "name,password\n";
  std::string json = R"({"items":[)";
  std::string pux = R"({"accounts":[{"vaults":[{"attrs":{"name":"V"},"items":[)";
  for (int i = 0; i < kEntries; ++i) {
    csv += "n" + std::to_string(i) + ",p\n";
    json += i ? ",{}" : "{}";
    pux += std::string(i ? "," : "") + R"({"categoryUuid":"005","overview":{"title":"t"},"details":{"password":"p"}})";
  }
  json += "]}";
  pux += "]}]}]}";
  const std::string zip = make_zip({{"export.data", pux, 8}});
  const std::pair<const std::string*, Format> cases[] = {
      {&csv, Format::BrowserCsv}, {&json, Format::BitwardenJson}, {&zip, Format::OnePux}};
  for (const auto& [bytes, format] : cases) {
    SCOPED_TRACE(format.wire());
    auto refused = parse_bytes(bytes_of(*bytes), format, 20'000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ImportError::too_many(kEntries));
    EXPECT_EQ(refused.error().message(),
              "the export holds 2000 entries, too many to import at once; split it into smaller exports");
    auto read = parse_bytes(bytes_of(*bytes), format);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->items.size() + read->skipped.size(), static_cast<std::size_t>(kEntries));
  }
  // The default budget grows with the export and never falls below a floor.
  EXPECT_EQ(entry_budget(1000), entry_budget(0));
  EXPECT_GT(entry_budget(100'000'000), entry_budget(0));
}

// The preview written from an export's items may take more room than the
// items themselves (many short rows): the budget counts the larger of the two,
// so an export whose previews would not fit is refused though its items do.
TEST(ParseBytes, TheBudgetCountsThePreviewOfShortEntries) {
  std::string csv = "name,password\n";
  for (int i = 0; i < 1000; ++i) csv += "entry " + std::to_string(i) + ",p\n";
  auto read = parse_bytes(bytes_of(csv), Format::BrowserCsv);
  ASSERT_TRUE(read) << read.error().message();
  std::uint64_t blocks = 0, held = 0;
  for (const auto& item : read->items) {
    EXPECT_GT(preview_room(item), item.block_size());
    blocks += sizeof(ImportItem) + item.block_size() + 64;
    held += entry_cost(item);
  }
  ASSERT_LT(blocks, held);
  auto refused = parse_bytes(bytes_of(csv), Format::BrowserCsv, blocks);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ImportError::too_many(1000));
}

// A reader tells how much of its input it is done with, and the caller may
// wipe that much while it reads on (the import gives those pages back): the
// entries, their names and the errors' line numbers must not change.
struct Wiped {
  std::expected<ImportBatch, ImportError> batch;
  std::size_t told = 0;  // the largest count told
};

Wiped read_wiping(std::string bytes, Format format) {
  Wiped w;
  bool in_range = true;
  auto read = read_entries(bytes_of(bytes), format, std::nullopt, [&](std::size_t n) {
    in_range = in_range && n >= w.told && n <= bytes.size();
    w.told = std::max(w.told, n);
    std::fill_n(bytes.data(), std::min(n, bytes.size()), '\0');
  });
  EXPECT_TRUE(in_range);
  if (read) w.batch = assemble(std::move(*read), format);
  else w.batch = std::unexpected(read.error());
  return w;
}

// A browser export of about 6 MiB: CRLF line ends, a byte-order mark, quoted
// cells that span lines or hold doubled quotes, repeated titles; `tail` is
// appended after its rows.
std::string large_csv(const std::string& tail = "") {
  std::string s = "\xEF\xBB\xBFname,url,username,password,note\r\n";
  for (int i = 0; s.size() < (6u << 20); ++i) {
    const std::string n = std::to_string(i % 50'000);
    s += "Site " + n + ",https://site" + n + ".example.com/,user" + n + ",\"pw,\"\"" + n + "\",\"line one\r\nline " + n +
         "\"\r\n";
  }
  return s + tail;
}

TEST(ReadEntries, InputWipedAsItIsConsumedGivesTheSameResult) {
  const std::string csv = large_csv();
  const std::string json = [] {
    std::string s = "\xEF\xBB\xBF{\"items\":[";
    for (int i = 0; i < 3000; ++i)
      s += (i ? "," : "") + std::string(R"({"name":"Site )") + std::to_string(i % 700) +
           R"(","type":1,"notes":"n","login":{"username":"u","password":"p\"w","uris":[{"uri":"https://a.example/"}]}})";
    return s + "]}";
  }();
  const std::pair<std::string, Format> cases[] = {{csv, Format::BrowserCsv}, {json, Format::BitwardenJson}};
  for (const auto& [bytes, format] : cases) {
    auto plain = parse_bytes(bytes_of(bytes), format);
    ASSERT_TRUE(plain) << plain.error().message();
    const Wiped wiped = read_wiping(bytes, format);
    ASSERT_TRUE(wiped.batch) << wiped.batch.error().message();
    EXPECT_GT(wiped.told, 0u);
    ASSERT_EQ(wiped.batch->items.size(), plain->items.size());
    for (std::size_t i = 0; i < plain->items.size(); ++i)
      ASSERT_EQ(contents(wiped.batch->items[i]), contents(plain->items[i])) << i;
    EXPECT_EQ(wiped.batch->skipped, plain->skipped);
  }
  // The whole JSON text is told once its document is read.
  EXPECT_EQ(read_wiping(json, Format::BitwardenJson).told, json.size());
}

TEST(ReadEntries, ErrorLinesCountTheWipedLines) {
  const std::string good = large_csv();
  // Two lines per row after the header's one.
  std::uint64_t lines = 1;
  for (char c : good) lines += c == '\n';
  const std::pair<std::string, std::string> cases[] = {
      {"Bad,\xFF\r\n", "the export is not UTF-8 text (line " + std::to_string(lines) + "); save or export it again as UTF-8"},
      {"x,\"open\r\n", "malformed export: invalid CSV at line " + std::to_string(lines)},
  };
  for (const auto& [tail, expected] : cases) {
    const std::string bad = large_csv(tail);
    const Wiped wiped = read_wiping(bad, Format::BrowserCsv);
    ASSERT_FALSE(wiped.batch);
    EXPECT_GT(wiped.told, 0u);
    EXPECT_EQ(wiped.batch.error().message(), expected);
    // The same through a file, whose pages go as the reader leaves them.
    TempDir dir("zelk-import");
    auto b = parse_path(dir.write("bad.csv", bad));
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), expected);
  }
}

TEST(FileBuffer, ReleasedFrontReadsAsZeros) {
  TempDir dir("zelk-import");
  std::string text(3 * 4096 + 100, 'x');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  auto buf = read_file(dir.write("f", text));
  ASSERT_TRUE(buf);
  buf->release_front(5000);  // a page and a part of the next
  buf->release_front(100);   // never grows back
  ASSERT_EQ(buf->size(), text.size());
  EXPECT_EQ(buf->view().substr(0, 5000), std::string(5000, '\0'));
  EXPECT_EQ(buf->view().substr(5000), std::string_view(text).substr(5000));
  buf->release_front(text.size() + 10);  // at most the whole
  EXPECT_EQ(buf->view(), std::string(text.size(), '\0'));
  buf->clear();
  EXPECT_EQ(buf->size(), 0u);
}

}  // namespace
