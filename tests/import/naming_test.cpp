#include <gtest/gtest.h>

#include <chrono>

#include "zelk/import/naming.hpp"

namespace {

using namespace zelk::import;

TEST(Naming, NormalizeName) {
  const std::pair<std::string, std::string> cases[] = {
      {"GitHub (work) \xE2\x80\x93 main", "GITHUB_WORK_MAIN"},
      {"__x__", "X"},
      {"123", ""},
      {"\xC3\x89" "cole", "COLE"},  // the non-ASCII first letter is a separator at the start
      {"a-b c", "A_B_C"},
      {"", ""},
      {"9lives", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_name(in), out) << in;
}

TEST(Naming, DeriveName) {
  struct Case {
    std::string title;
    std::optional<std::string> url;
    std::string expected;
  };
  const Case cases[] = {
      {"", "https://www.example.com/login", "EXAMPLE_COM"},
      {"", std::nullopt, "IMPORTED_ITEM"},
      {"!!! ---", std::nullopt, "IMPORTED_ITEM"},
      {"2fa codes", std::nullopt, "ITEM_2FA_CODES"},
      {std::string(100, 'q'), std::nullopt, std::string(64, 'Q')},
      {"", "https://123.example/", "ITEM_123_EXAMPLE"},  // host starting with a digit
      {"", "https://", "IMPORTED_ITEM"},
      {"Mail", "https://mail.example.com", "MAIL"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> url;
    if (c.url) url = *c.url;
    EXPECT_EQ(derive_name(c.title, url), c.expected) << c.title;
  }
  // A cut never leaves "_" at the end.
  EXPECT_EQ(derive_name(std::string(63, 'A') + " B", std::nullopt), std::string(63, 'A'));
}

TEST(Naming, UniqueName) {
  NameSet used;
  EXPECT_EQ(unique_name("GITHUB", used), "GITHUB");
  EXPECT_EQ(unique_name("GITHUB", used), "GITHUB_2");
  EXPECT_EQ(unique_name("GITHUB", used), "GITHUB_3");
  // 64 bytes that end "..._A": the cut to 62 bytes drops the "_" left behind.
  const std::string long_name = std::string(61, 'A') + "_BC";
  ASSERT_EQ(long_name.size(), 64u);
  EXPECT_EQ(unique_name(long_name, used), long_name);
  EXPECT_EQ(unique_name(long_name, used), std::string(61, 'A') + "_2");
  const std::string plain(64, 'Z');
  EXPECT_EQ(unique_name(plain, used), plain);
  EXPECT_EQ(unique_name(plain, used), std::string(62, 'Z') + "_2");
}

TEST(Naming, UniqueNameResumesWithoutChangingTheResult) {
  // Names taken by titles of their own ("A_3") are skipped; a suffix that
  // needs one more byte cuts the base one byte shorter.
  const std::string n63(63, 'N');
  const std::pair<std::string, std::string> steps[] = {
      {"A", "A"},     {"A_3", "A_3"}, {"A", "A_2"}, {"A", "A_4"}, {"A_2", "A_2_2"}, {"A", "A_5"},
      {"A_5", "A_5_2"}, {"A", "A_6"}, {n63, n63},   {n63, std::string(62, 'N') + "_2"},
  };
  NameSet used;
  for (const auto& [in, out] : steps) EXPECT_EQ(unique_name(in, used), out) << in;
  for (int n = 3; n <= 9; ++n) unique_name(n63, used);
  EXPECT_EQ(unique_name(n63, used), std::string(61, 'N') + "_10");
}

TEST(Naming, ManyEqualTitlesStayDistinct) {
  NameSet used;
  std::string last;
  for (int i = 1; i <= 60'000; ++i) last = unique_name("SITE", used);
  EXPECT_EQ(last, "SITE_60000");
  EXPECT_EQ(used.size(), 60'000u);
}

TEST(Naming, TitlesInOtherScriptsKeepDistinctNames) {
  const std::string mail = "\xD0\x9F\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0";  // Cyrillic "Pochta"
  const std::string bank = "\xE9\x8A\x80\xE8\xA1\x8C";                  // CJK "bank"
  const std::string a = derive_name(mail, std::nullopt);
  const std::string b = derive_name(bank, std::nullopt);
  EXPECT_NE(a, b);
  for (const std::string& n : {a, b}) {
    EXPECT_TRUE(n.starts_with("ITEM_")) << n;
    EXPECT_EQ(validate_name(n), std::nullopt) << n;
  }
  // The same title gives the same name in every import, blanks around it
  // or not; a URL's host still comes first; punctuation alone stays generic.
  EXPECT_EQ(derive_name(" " + mail + " ", std::nullopt), a);
  EXPECT_EQ(derive_name(mail, std::string_view("https://mail.example.org/")), "MAIL_EXAMPLE_ORG");
  EXPECT_EQ(derive_name("!? ...", std::nullopt), "IMPORTED_ITEM");
  EXPECT_EQ(derive_name("\xE3\x80\x80", std::nullopt), "IMPORTED_ITEM");  // ideographic space only
}

TEST(Naming, ValidateName) {
  EXPECT_EQ(validate_name(""), "empty name");
  EXPECT_EQ(validate_name("github"), "'github' must start with an uppercase letter (A-Z)");
  EXPECT_EQ(validate_name("GIT-HUB"), "'GIT-HUB' contains invalid character; use UPPER_SNAKE_CASE [A-Z0-9_]");
  EXPECT_EQ(validate_name("GIT_HUB_2"), std::nullopt);
  EXPECT_EQ(validate_name(std::string(300, 'A')), std::nullopt);  // no length check
}

TEST(Naming, Slugify) {
  const std::pair<std::string, std::string> cases[] = {
      {"Security Question 1", "security_question_1"},
      {"2FA", "f_2fa"},
      {"!!!", "f_"},
      {"  --Recovery  code-- ", "recovery_code"},
      {std::string(47, 'a') + " bc", std::string(47, 'a')},
      {"_x", "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(slugify(in), out) << in;
}

TEST(Naming, SanitizeTag) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  Work  Stuff ", "work-stuff"},
      {"--x--", "x"},
      {"!?*", std::nullopt},
      {"a - b", "a--b"},
      {std::string(40, 'k'), std::string(32, 'k')},
      {"Caf\xC3\xA9\xE3\x80\x80" "Bar/2.0_x", "caf-bar/2.0_x"},
      {"\xF0\x9F\x98\x80", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_tag(in), out) << in;
}

TEST(Naming, UrlHost) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://user:pw@Mail.Example.COM:8443/inbox?x=1#top", "mail.example.com"},
      {"example.org", "example.org"},
      {"https://www.example.com", "example.com"},
      {"https://WWW.Example.com", "www.example.com"},
      {"https://", std::nullopt},
      {"https://www./", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(url_host(in), out) << in;
}

TEST(Naming, DaysAndImportTags) {
  using namespace std::chrono;
  const auto t = sys_days{year{2027} / January / 1} + hours{23} + minutes{59};
  EXPECT_EQ(utc_day(t), "2027-01-01");
  EXPECT_EQ(today_utc().size(), 10u);
  EXPECT_EQ(import_tags(Format::BitwardenJson, "2026-03-05"),
            (std::vector<std::string>{"imported/bitwarden", "imported-2026-03-05"}));
  EXPECT_EQ(import_tags(Format::OnePux, "d")[0], "imported/1password");
  EXPECT_EQ(import_tags(Format::BrowserCsv, "d")[0], "imported/browser");
}

TEST(FormatNames, Parse) {
  const std::pair<std::string, std::optional<Format>> cases[] = {
      {" Chrome ", Format::BrowserCsv}, {"CSV", Format::BrowserCsv},       {"1PUX", Format::OnePux},
      {"onepux", Format::OnePux},       {"1password", Format::OnePasswordCsv},
      {"onepassword_csv", Format::OnePasswordCsv},                          {"bitwarden", Format::BitwardenJson},
      {"Bitwarden_CSV", Format::BitwardenCsv},                              {"firefox", Format::BrowserCsv},
      {"auto", std::nullopt},           {"", std::nullopt},                 {"chrome csv", std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    auto got = Format::parse(in);
    ASSERT_EQ(got.has_value(), out.has_value()) << in;
    if (got) {
      EXPECT_EQ(static_cast<Format::Value>(*got), static_cast<Format::Value>(*out)) << in;
    }
  }
}

}  // namespace
