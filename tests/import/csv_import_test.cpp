/*
 * Runs short CSV texts through the import and checks the items, the skipped rows and the error
 * messages that result. Most tests call parse_ok, which reports a failed parse and hands back a
 * batch to look into; Errors calls parse_text itself because it wants the failure. The format is
 * passed in by the test and not detected, so the same text can be read under two formats to show
 * where their rules differ.
 */
#include <gtest/gtest.h>

#include "helpers.hpp"

namespace {

using namespace zelk::import;
using namespace zelk::import::testing;

// A failure is recorded and the test goes on with an empty batch: the ASSERT macros return without
// a value and cannot be used in a function that returns one. Check the number of items before
// indexing them.
ImportBatch parse_ok(const std::string& csv, Format f) {
  auto b = parse_text(csv, f);
  // The streamed part is evaluated only when the check fails, so error() is not called on a result
  // that holds a batch.
  EXPECT_TRUE(b) << b.error().message();
  return b ? std::move(*b) : ImportBatch{};
}

TEST(CsvImport, BrowserExport) {
  const auto b = parse_ok(
      "name,url,username,password,note\n"
      "Mail,https://mail.example.com/login,me,pw1,remember\n"
      ",https://www.shop.example/cart,buyer,pw2,\n",
      Format::BrowserCsv);
  ASSERT_EQ(b.items.size(), 2u);
  EXPECT_EQ(b.items[0].title(), "Mail");
  EXPECT_EQ(b.items[0].kind, SecretKind::login);
  EXPECT_EQ(b.items[0].value(), "pw1");
  EXPECT_EQ(*b.items[0].notes(), "remember");
  // The password is the item's value and so is not repeated among the fields.
  EXPECT_EQ(fields_of(b.items[0]), (Pairs{{"username", "me"}, {"url", "https://mail.example.com/login"}}));
  EXPECT_EQ(b.items[1].title(), "shop.example");
  EXPECT_FALSE(b.items[1].notes());
}

TEST(CsvImport, OnePasswordArchivedRows) {
  const auto b = parse_ok(
      "Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes\n"
      "A,,u,p,,,True,,\n"
      "B,,u,p,,, yes ,,\n"
      "C,,u,p,,,1,,\n"
      "D,,u,p,,,no,,\n"
      "E,,u,p,,,,,\n",
      Format::OnePasswordCsv);
  // "True", " yes " and "1" all count as archived, whatever the case or the spaces around them,
  // while "no" and an empty cell do not. Archived rows are listed by title, not lost silently.
  EXPECT_EQ(b.skipped, (std::vector<SkippedEntry>{{"A", SkipReason::archived},
                                                  {"B", SkipReason::archived},
                                                  {"C", SkipReason::archived}}));
  ASSERT_EQ(b.items.size(), 2u);
  EXPECT_EQ(b.items[0].title(), "D");
}

TEST(CsvImport, KindsAndValues) {
  const auto b = parse_ok(
      "title,username,password,notes,type\n"
      "typed note,,pw,text,Note\n"
      "plain note,,,just text,\n"
      "blank password,,   ,,\n"
      "nothing,,,,\n",
      Format::BrowserCsv);
  ASSERT_EQ(b.items.size(), 3u);
  // The type column decides the kind even though the row has a password, which remains the value
  // with the notes beside it.
  EXPECT_EQ(b.items[0].kind, SecretKind::secure_note);
  EXPECT_EQ(b.items[0].value(), "pw");
  EXPECT_EQ(*b.items[0].notes(), "text");
  // With no password and no type, a row that has notes becomes a secure note, and the text moves
  // from the notes into the value.
  EXPECT_EQ(b.items[1].kind, SecretKind::secure_note);
  EXPECT_EQ(b.items[1].value(), "just text");
  EXPECT_FALSE(b.items[1].notes());
  EXPECT_EQ(b.items[2].kind, SecretKind::login);
  // A password made of spaces is still a password: it is kept as it is and the row is not skipped.
  EXPECT_EQ(b.items[2].value(), "   ");
  EXPECT_EQ(b.skipped, (std::vector<SkippedEntry>{{"nothing", SkipReason::no_value}}));
}

TEST(CsvImport, UrlSeparatorsByFormat) {
  const std::string csv =
      "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
      "Work,1,login,Site,,,0,\"https://a.example,https://b.example\",me,pw,JBSWY3DP\n";
  const auto bw = parse_ok(csv, Format::BitwardenCsv);
  ASSERT_EQ(bw.items.size(), 1u);
  // Bitwarden puts several URLs in one cell with commas between them, so the cell is split there.
  EXPECT_EQ(bw.items[0].urls(), (std::vector<std::string>{"https://a.example", "https://b.example"}));
  EXPECT_EQ(bw.items[0].folder(), "Work");
  EXPECT_EQ(fields_of(bw.items[0]), (Pairs{{"username", "me"},
                                           {"otp", "JBSWY3DP"},
                                           {"url", "https://a.example"},
                                           {"url_2", "https://b.example"}}));
  const auto browser = parse_ok(csv, Format::BrowserCsv);
  // A comma can be part of a URL, so under the browser format the same cell stays one URL.
  EXPECT_EQ(browser.items[0].urls(), (std::vector<std::string>{"https://a.example,https://b.example"}));
  // Line breaks separate URLs here, and a CRLF pair counts as one break.
  const auto lines = parse_ok("name,url,password\nx,\"https://a.example\r\nhttps://b.example\",p\n", Format::BrowserCsv);
  EXPECT_EQ(lines.items[0].urls(), (std::vector<std::string>{"https://a.example", "https://b.example"}));
}

TEST(CsvImport, TagsAndCustomFields) {
  std::string many;
  // One tag more than an item keeps: t16 is dropped.
  for (int i = 0; i < 17; ++i) many += "t" + std::to_string(i) + ";";
  const auto b = parse_ok(
      "title,password,tags,fields\n"
      "a,p,\"Work Stuff; work  stuff ,Home\",\"PIN: 1234\r\nno colon here\n : empty key\nurl: https://x:8080/y\nSecurity Q: \"\n"
      "b,p," + many + ",\n",
      Format::OnePasswordCsv);
  ASSERT_EQ(b.items.size(), 2u);
  // Both ";" and "," separate tags. "Work Stuff" and " work  stuff " come to the same tag once
  // case and spaces are evened out, so it appears once.
  EXPECT_EQ(b.items[0].tags(), (std::vector<std::string>{"work-stuff", "home"}));
  // Each line is split at its first colon, which leaves the one before 8080 in the URL. Lines with
  // no colon, no key or no value give no field.
  EXPECT_EQ(fields_of(b.items[0]), (Pairs{{"pin", "1234"}, {"url", "https://x:8080/y"}}));
  EXPECT_EQ(b.items[0].field(0).kind, FieldKind::password);
  EXPECT_EQ(b.items[0].field(0).label, "PIN");
  // Custom fields carry no kind in this cell, so even a URL is treated as a password.
  EXPECT_EQ(b.items[0].field(1).kind, FieldKind::password);
  EXPECT_EQ(b.items[1].tags().size(), 16u);
  EXPECT_EQ(b.items[1].tags().back(), "t15");
}

TEST(CsvImport, HeaderRules) {
  // Both columns can give the title; the one that stands first in the header is used.
  const auto first_wins = parse_ok("name,title,password\nByName,ByTitle,p\n", Format::BrowserCsv);
  EXPECT_EQ(first_wins.items[0].title(), "ByName");
  // The byte-order mark, the spaces and the case of a header cell do not matter.
  const auto other = parse_ok("\xEF\xBB\xBF Title ,PASSWORD\nx,p\n", Format::BrowserCsv);
  EXPECT_EQ(other.items[0].title(), "x");
  const auto short_row = parse_ok("title,username,password,notes\nonly title\n", Format::BrowserCsv);
  // Cells missing at the end of a row count as empty, so this row is skipped and is not an error.
  EXPECT_EQ(short_row.skipped, (std::vector<SkippedEntry>{{"only title", SkipReason::no_value}}));
  EXPECT_TRUE(parse_ok("title,password\n", Format::BrowserCsv).items.empty());
}

TEST(CsvImport, Errors) {
  // A record's error carries the line it starts on. The UTF-16 texts are given with a length
  // because a plain literal would end at its first NUL: 14 characters make 28 bytes, and the
  // byte-order mark two more. The literal after \xF1 is split because the "a" would otherwise be
  // read as part of the hex escape.
  const std::pair<std::string, std::string> cases[] = {
      {"", "malformed export: CSV has no password or notes column"},
      {"title,username\na,b\n", "malformed export: CSV has no password or notes column"},
      {"title,password\na,b\nc,\xFF\n", "the export is not UTF-8 text (line 3); save or export it again as UTF-8"},
      {"title,\xFE\n", "the export is not UTF-8 text (line 1); save or export it again as UTF-8"},
      // A spreadsheet's Latin-1 save: "Café", "contraseña".
      {"name,url,username,password,note\nCaf\xE9,https://cafe.example,ana,contrase\xF1" "a,\n",
       "the export is not UTF-8 text (line 2); save or export it again as UTF-8"},
      // UTF-16 with its byte-order mark (either order), and without one.
      {std::string("\xFF\xFEn\0a\0m\0e\0,\0p\0a\0s\0s\0w\0o\0r\0d\0\n\0", 30),
       "the export is UTF-16 text; save or export it again as UTF-8"},
      {std::string("\xFE\xFF\0n\0a\0m\0e\0,\0p\0a\0s\0s\0w\0o\0r\0d\0\n", 30),
       "the export is UTF-16 text; save or export it again as UTF-8"},
      {std::string("n\0a\0m\0e\0,\0p\0a\0s\0s\0w\0o\0r\0d\0\n\0", 28),
       "the export is UTF-16 text; save or export it again as UTF-8"},
      {"title,password\na,\"b\n", "malformed export: invalid CSV at line 2"},
      // A file of separators alone, picked by mistake: 16 MiB in one record.
      {"title,password\n" + std::string(16u << 20, ','),
       "malformed export: invalid CSV at line 2: a record has more than 1024 fields"},
  };
  for (const auto& [csv, msg] : cases) {
    auto b = parse_text(csv, Format::BrowserCsv);
    // Stops here on an unexpected success, since error() may be called only on a result that holds
    // one.
    ASSERT_FALSE(b) << csv;
    EXPECT_EQ(b.error().message(), msg) << csv;
  }
}

}  // namespace
