#include <gtest/gtest.h>

#include "zelk/import/csv_import.hpp"

namespace {

using namespace zelk::import;
using Rows = std::vector<std::vector<std::string>>;

std::expected<Rows, ImportError> read_all(std::string_view data) {
  csv_import::Reader r(data);
  Rows rows;
  while (true) {
    auto more = r.next();
    if (!more) return std::unexpected(csv_import::csv_err(more.error()));
    if (!*more) return rows;
    std::vector<std::string> row;
    for (std::size_t i = 0; i < r.size(); ++i) row.emplace_back(r.field(i));
    EXPECT_EQ(r.field(r.size()), "");
    rows.push_back(std::move(row));
  }
}

TEST(CsvReader, Dialect) {
  // Fields that are read as written and fields that need unescaping, mixed in
  // one record, many enough that the unescaped copies are moved as they grow.
  std::string mixed;
  Rows mixed_rows(1);
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    mixed += i % 2 ? "\"q\"\"" + n + "\"," : "plain" + n + ",";
    mixed_rows[0].push_back(i % 2 ? "q\"" + n : "plain" + n);
  }
  mixed += "\"last\"";
  mixed_rows[0].push_back("last");
  const std::pair<std::string, Rows> cases[] = {
      {mixed, mixed_rows},
      {"\"a\"\"b\",plain,\"q\",\"c\"d\n\"end\"", {{"a\"b", "plain", "q", "cd"}, {"end"}}},
      {"\"x\"y", {{"xy"}}},
      {"a,b\r\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\r1,2", {{"a", "b"}, {"1", "2"}}},
      {"\"x, \"\"y\"\"\",z", {{"x, \"y\"", "z"}}},
      {"\"line 1\nline 2\r\nline 3\",end", {{"line 1\nline 2\r\nline 3", "end"}}},
      {"a\n\n\r\n\nb", {{"a"}, {"b"}}},
      {"a,,\n", {{"a", "", ""}}},
      {"a,\"\"", {{"a", ""}}},
      {"ab\"c,d", {{"ab\"c", "d"}}},
      {"\"ab\"cd,e", {{"abcd", "e"}}},
      {" a , b ", {{" a ", " b "}}},
      {"h1,h2,h3\nshort\nlong,1,2,3,4", {{"h1", "h2", "h3"}, {"short"}, {"long", "1", "2", "3", "4"}}},
      {"", {}},
  };
  for (const auto& [in, rows] : cases) {
    auto got = read_all(in);
    ASSERT_TRUE(got) << in << ": " << got.error().message();
    EXPECT_EQ(*got, rows) << in;
  }
}

TEST(CsvReader, ErrorsCarryTheRecordsLine) {
  // Text that is not UTF-8 is told by its line as such; a record holding a
  // NUL byte is no text at all, and an unclosed quote a broken file.
  const std::pair<std::string, ImportError> cases[] = {
      {"a,b\n1,2\n\xFF,3\n", ImportError::not_utf8(3)},
      {"a,b\n\"multi\nline\",x\n\"ok\",\"caf\xC3\"\n", ImportError::not_utf8(4)},
      {"a\rb\r\xC0\xAF", ImportError::not_utf8(3)},
      {std::string("a,b\n\xFF\0,3\n", 10), ImportError::malformed("invalid CSV at line 2")},
      {"a,b\n\"never closed,2\n3,4\n", ImportError::malformed("invalid CSV at line 2")},
  };
  for (const auto& [in, error] : cases) {
    auto got = read_all(in);
    ASSERT_FALSE(got) << in;
    EXPECT_EQ(got.error(), error) << in << " gave " << got.error().message();
  }
  EXPECT_EQ(csv_import::csv_err({}).message(), "malformed export: invalid CSV");
}

// A record may have up to 1024 fields; one more is refused at the record's
// line, quoted or not, wherever the extra field is.
TEST(CsvReader, FieldsPerRecordAreLimited) {
  auto fields = [](std::size_t n, std::string_view cell) {
    std::string s(cell);
    for (std::size_t i = 1; i < n; ++i) (s += ',') += cell;
    return s;
  };
  const std::string too_many = "invalid CSV at line 3: a record has more than 1024 fields";
  const std::pair<std::string, std::string> cases[] = {
      {"a,b\n1,2\n" + fields(1024, "") + "\n", ""},
      {"a,b\n1,2\n" + fields(1024, "\"x\"") + "\n", ""},
      {"a,b\n1,2\n" + fields(1025, "") + "\n", too_many},
      {"a,b\n\"two\nlines\",2\n" + fields(1025, "\"x\"") + "\nlast\n",
       "invalid CSV at line 4: a record has more than 1024 fields"},
      {"a,b\r\n1,2\r\n" + fields(1025, "x"), too_many},
      {fields(4096, ""), "invalid CSV at line 1: a record has more than 1024 fields"},
  };
  for (const auto& [in, msg] : cases) {
    auto got = read_all(in);
    if (msg.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->back().size(), 1024u);
    } else {
      ASSERT_FALSE(got) << in.substr(0, 40);
      EXPECT_EQ(got.error(), ImportError::malformed(msg)) << got.error().message();
    }
  }
}

}  // namespace
