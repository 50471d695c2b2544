/*
 * Feeds small inputs to Builder, to the CSV reading path and to BlockPool, and checks what comes
 * out. A Builder collects fields, URLs, notes and a value by separate calls; finish(), called on
 * an rvalue, then ends it with either the finished draft or the cleaned name as the error. The
 * batch tests go through parse_bytes instead, since names are made unique over a whole batch and
 * not by one Builder. The pool tests follow memory through the addresses of item titles, so they
 * depend on where blocks lie as well as on what they hold.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>

#include "helpers.hpp"
#include "zelk/import/import.hpp"
#include "zelk/import/item.hpp"

namespace {

using namespace zelk::import;

// Keeps the order of the fields, so a comparison with the result also checks the order in which
// they were added. Kind and label are left out and need checks of their own.
std::vector<std::pair<std::string, std::string>> ids_and_values(const std::vector<ImportField>& fields) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : fields) out.emplace_back(f.id, std::string(f.value.view()));
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A field goes in only if its value is not blank and its id does not hold that value yet; a new
// value under a used id gets a numbered id.
TEST(Builder, FieldRules) {
  Builder b("t", SecretKind::login);
  // Only the line end is cut from the value: the spaces on both sides are part of it and stay.
  b.field("a", FieldKind::text, std::nullopt, "  word  \r\n");
  b.field("blank", FieldKind::text, std::nullopt, " \n");
  b.field("password", FieldKind::password, std::nullopt, "a");
  b.field("password", FieldKind::password, std::nullopt, "a");
  b.field("password", FieldKind::password, std::nullopt, "b");
  // This "b" is already held under password_2, so the search for a repeat has to cover the
  // numbered ids too; otherwise a password_3 would appear.
  b.field("password", FieldKind::password, std::nullopt, "b");
  // An item has a value and notes of its own, so fields with these ids get the suffix _field. The
  // renaming comes before the numbering: the second one ends as value_field_2, not value_2.
  b.field("value", FieldKind::text, std::nullopt, "x");
  b.field("value", FieldKind::text, std::nullopt, "y");
  b.field("notes", FieldKind::text, std::nullopt, "z");
  EXPECT_EQ(ids_and_values(b.fields()), (Pairs{{"a", "  word  "},
                                               {"password", "a"},
                                               {"password_2", "b"},
                                               {"value_field", "x"},
                                               {"value_field_2", "y"},
                                               {"notes_field", "z"}}));
}

TEST(Builder, LabelsAreCleaned) {
  Builder b("t", SecretKind::login);
  // Control characters are dropped from inside the label as well as from its ends, then the spaces
  // around it go: "Pin code" is left.
  b.field("a", FieldKind::text, " \x01Pin\x7F code ", "1");
  // A label with nothing left after cleaning becomes no label, not an empty one.
  b.field("b", FieldKind::text, " \x02 ", "2");
  // Labels are cut at 128 characters, so two of the 130 are lost.
  b.field("c", FieldKind::text, std::string(130, 'L') + " ", "3");
  ASSERT_EQ(b.fields().size(), 3u);
  EXPECT_EQ(b.fields()[0].label, "Pin code");
  EXPECT_EQ(b.fields()[1].label, std::nullopt);
  EXPECT_EQ(b.fields()[2].label, std::string(128, 'L'));
}

TEST(Builder, FieldCapAppliesToEveryPath) {
  Builder b("t", SecretKind::login);
  // Of the 40 fields offered, f0 to f30 are kept and the later ones are dropped without an error.
  for (int i = 0; i < 40; ++i) b.field("f" + std::to_string(i), FieldKind::text, std::nullopt, "v");
  EXPECT_EQ(b.fields().size(), 31u);
  // A one-time code and a URL would each become a field. With the fields full neither does, but
  // the URL still reaches the URL list, which has a limit of its own.
  b.otp("JBSWY3DP");
  b.url("https://example.com");
  b.offer_value("secret");
  auto d = std::move(b).finish();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->fields.size(), 31u);
  EXPECT_EQ(d->fields.back().id, "f30");
  EXPECT_EQ(d->urls, std::vector<std::string>{"https://example.com"});
}

TEST(Builder, UrlsBecomeFields) {
  Builder b("t", SecretKind::login);
  // URLs are trimmed before they are compared, so the next call is a repeat and adds nothing. The
  // blank one further down is ignored as well.
  b.url(" https://a.example ");
  b.url("https://a.example");
  b.url("https://b.example");
  b.url("   ");
  b.offer_value("pw");
  auto d = std::move(b).finish();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->urls, (std::vector<std::string>{"https://a.example", "https://b.example"}));
  EXPECT_EQ(ids_and_values(d->fields), (Pairs{{"url", "https://a.example"}, {"url_2", "https://b.example"}}));

  Builder nine("t", SecretKind::login);
  for (int i = 0; i < 9; ++i) nine.url("https://" + std::to_string(i) + ".example");
  EXPECT_EQ(nine.urls().size(), 8u);
  EXPECT_EQ(nine.urls().back(), "https://7.example");

  // An existing "url" field keeps the first URL out of the fields, not out of the list.
  Builder taken("t", SecretKind::login);
  taken.field("url", FieldKind::url, std::nullopt, "https://custom.example");
  // Unlike a second field() call with the id "url", this makes no url_2: the custom field stands
  // alone among the fields.
  taken.url("https://x.example");
  taken.offer_value("pw");
  auto t = std::move(taken).finish();
  ASSERT_TRUE(t);
  EXPECT_EQ(ids_and_values(t->fields), (Pairs{{"url", "https://custom.example"}}));
  EXPECT_EQ(t->urls, std::vector<std::string>{"https://x.example"});
}

// Text that can be read as a one-time code becomes a totp field. Other text is kept as a password
// field whose label says so, and blank text adds nothing.
TEST(Builder, OneTimeCodes) {
  Builder b("t", SecretKind::login);
  b.otp("  otpauth://totp/x?secret=JBSWY3DP  ");
  b.otp("not a code!");
  b.otp("   ");
  ASSERT_EQ(b.fields().size(), 2u);
  EXPECT_EQ(b.fields()[0].id, "otp");
  EXPECT_EQ(b.fields()[0].kind, FieldKind::totp);
  EXPECT_EQ(b.fields()[0].value, "otpauth://totp/x?secret=JBSWY3DP");  // the text itself, not the canonical URI
  EXPECT_EQ(b.fields()[0].label, std::nullopt);
  EXPECT_EQ(b.fields()[1].id, "otp_secret");
  EXPECT_EQ(b.fields()[1].kind, FieldKind::password);
  EXPECT_EQ(b.fields()[1].label, "2FA secret (unrecognized format)");
}

TEST(Builder, ValueNotesAndFinish) {
  Builder notes_only("Note", SecretKind::secure_note);
  notes_only.note("  first  ");
  // An empty note must not leave a separator behind: the result has one blank line between "first"
  // and "second", not two.
  notes_only.note("");
  notes_only.note("second");
  auto d = std::move(notes_only).finish();
  ASSERT_TRUE(d);
  // With no value offered, the joined notes become the value and the notes are left unset, so the
  // text is not held twice.
  EXPECT_EQ(d->value, "first\n\nsecond");
  EXPECT_FALSE(d->notes);

  // With no value and no note there is nothing to store, and finish() fails. Its error is the name
  // after cleaning, which lets a caller report the entry as skipped.
  Builder empty("  Empty\x01 ", SecretKind::login);
  empty.offer_value("");
  auto e = std::move(empty).finish();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "Empty");

  Builder first_wins("t", SecretKind::login);
  // A value is kept exactly as given, spaces included, because they may belong to a password. The
  // first offer stands and "two" is ignored.
  first_wins.offer_value(" one ");
  first_wins.offer_value("two");
  first_wins.note("n");
  first_wins.folder("  Work\x02 ");
  // A blank folder does not clear the one set before it.
  first_wins.folder("   ");
  auto f = std::move(first_wins).finish();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->value, " one ");
  EXPECT_EQ(f->notes->view(), "n");
  EXPECT_EQ(f->folder, "Work");
}

TEST(Builder, NamesAndTags) {
  EXPECT_EQ(Builder(std::string(250, 'n'), SecretKind::login).name(), std::string(200, 'n'));
  // A lone lead byte is not valid UTF-8. Each such byte counts as one character here, so the cut
  // falls at 200 bytes.
  EXPECT_EQ(Builder(std::string(250, '\xC3') , SecretKind::login).name().size(), 200u);
  EXPECT_EQ(Builder("\x01\x02\x1F", SecretKind::login).name(), "");
  // 200 characters, not bytes.
  std::string accents;
  for (int i = 0; i < 210; ++i) accents += "\xC3\xA9";
  // Each accented letter takes two bytes, so 200 of them make 400; a cut by bytes could also split
  // a letter.
  EXPECT_EQ(Builder(accents, SecretKind::login).name().size(), 400u);

  Builder b("t", SecretKind::login);
  // The remainder gives 18 different tags, and the last two rounds repeat "Tag 0" and "Tag 1". The
  // first 16 stay, in the order given, in lower case and with a hyphen for the space.
  for (int i = 0; i < 20; ++i) b.tag("Tag " + std::to_string(i % 18));
  b.tag("!!!");
  EXPECT_EQ(b.tags().size(), 16u);
  EXPECT_EQ(b.tags().front(), "tag-0");
  EXPECT_EQ(b.tags().back(), "tag-15");
}

TEST(ImportItem, PreviewFieldsAndBase64) {
  // Builds a fresh item for each call, since item_of takes the Builder by move and it cannot be
  // used twice.
  auto build = [](bool notes) {
    Builder b("t", SecretKind::login);
    b.offer_value("v");
    b.field("username", FieldKind::text, std::nullopt, "u");
    b.field("pin", FieldKind::password, "PIN", "1234");
    if (notes) b.note("n");
    return zelk::import::testing::item_of(std::move(b));
  };
  // The item's main value "v" has no entry in the preview; the fields appear in the order they
  // were added.
  EXPECT_EQ(build(false).preview_fields(), (std::vector<PreviewField>{{"username", std::nullopt, FieldKind::text},
                                                                      {"pin", "PIN", FieldKind::password}}));
  // Notes come last, under the id "notes". FieldRules shows that a custom field cannot take that
  // id, so the two cannot be confused.
  EXPECT_EQ(build(true).preview_fields().back(), (PreviewField{"notes", std::nullopt, FieldKind::note}));

  EXPECT_EQ(base64("").view(), "");
  EXPECT_EQ(base64("f").view(), "Zg==");
  // The bits 11111011 11111111 split into 62, 63 and 60, which reach both non-alphanumeric signs
  // of the standard alphabet and need one "=" of padding.
  EXPECT_EQ(base64("\xFB\xFF").view(), "+/8=");
  EXPECT_EQ(base64("hello world").view(), "aGVsbG8gd29ybGQ=");
}

TEST(Batch, NamesAndPurposes) {
  // The first two names differ in case alone and so clash once they are upper-cased; the last row
  // has no name and must take one from its URL.
  const std::string csv =
      "name,url,username,password\n"
      "GitHub,https://github.com,u,p1\n"
      "github,https://github.com,v,p2\n"
      "me@example.com,,w,p3\n"
      ",https://www.example.org/x,,p4\n";
  auto batch = parse_bytes({reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()}, Format::BrowserCsv);
  ASSERT_TRUE(batch) << batch.error().message();
  ASSERT_EQ(batch->items.size(), 4u);
  EXPECT_EQ(batch->items[0].name, "GITHUB");
  EXPECT_EQ(batch->items[1].name, "GITHUB_2");
  EXPECT_EQ(batch->items[0].purpose(), "GitHub \xE2\x80\x94 imported from a browser export");
  EXPECT_EQ(batch->items[2].name, "ME_EXAMPLE_COM");
  // A name that is an e-mail address still makes the item's name but is left out of the purpose.
  EXPECT_EQ(batch->items[2].purpose(), "Imported from a browser export");
  EXPECT_EQ(batch->items[3].title(), "example.org");
  EXPECT_EQ(batch->items[3].name, "EXAMPLE_ORG");
  EXPECT_EQ(purpose_text("  Bank\x01  ", Format::BitwardenJson), "Bank \xE2\x80\x94 imported from Bitwarden");
  EXPECT_EQ(purpose_text("", Format::OnePux), "Imported from 1Password");
  // A title in a right-to-left script cannot turn the words after it: it is
  // isolated; an ordinary title is not. A direction override goes.
  EXPECT_EQ(purpose_text("innocent\xE2\x80\xAEgpj.exe", Format::BitwardenJson),
            "innocentgpj.exe \xE2\x80\x94 imported from Bitwarden");
  // The title is wrapped in U+2068 and U+2069, so its direction ends before the dash.
  EXPECT_EQ(purpose_text("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", Format::OnePux),
            "\xE2\x81\xA8\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\xE2\x81\xA9 \xE2\x80\x94 imported from 1Password");
}

// Direction embeddings, overrides and isolates in an export are dropped from
// titles, labels and folders alike, so that nothing
// shows reversed in the preview, the list or the page; the direction marks
// and letters stay, and a title led by right-to-left letters stays inside an
// isolate at the head of the application's own sentence.
TEST(Batch, DirectionControlsLeaveImportedTextsAndRightToLeftTitlesStayIsolated) {
  // In order: U+202E, U+2066, U+2069 and U+202A, which are all removed from imported text. U+2068
  // opens the isolate that purpose() adds, and the mark U+200F is one that stays.
  const std::string rlo = "\xE2\x80\xAE", lri = "\xE2\x81\xA6", pdi = "\xE2\x81\xA9", lre = "\xE2\x80\xAA";
  const std::string fsi = "\xE2\x81\xA8", rlm = "\xE2\x80\x8F";
  const std::string arabic = "\xD8\xA8\xD8\xA7\xD9\x8A \xD8\xA8\xD8\xA7\xD9\x84";  // "باي بال"
  struct Case {
    std::string title;
    std::string want_title;
    std::string want_purpose;
  };
  const Case cases[] = {
      {"Invoice" + rlo + "fdp.exe", "Invoicefdp.exe", "Invoicefdp.exe \xE2\x80\x94 imported from a browser export"},
      {lri + "Bank" + pdi + " " + lre + "x", "Bank x", "Bank x \xE2\x80\x94 imported from a browser export"},
      // Nothing left: the application's sentence alone.
      {rlo + rlo, "", "Imported from a browser export"},
      {arabic + " paypal 42", arabic + " paypal 42",
       fsi + arabic + " paypal 42" + pdi + " \xE2\x80\x94 imported from a browser export"},
      {arabic + rlm + "!", arabic + rlm + "!", fsi + arabic + rlm + "!" + pdi + " \xE2\x80\x94 imported from a browser export"},
  };
  std::string csv = "name,url,username,password\n";
  // The titles hold no double quote, so wrapping them in quotes is enough to make valid cells.
  for (const auto& c : cases) csv += "\"" + c.title + "\",https://www.example.org/,u,p\n";
  auto batch = parse_bytes({reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()}, Format::BrowserCsv);
  ASSERT_TRUE(batch) << batch.error().message();
  ASSERT_EQ(batch->items.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(batch->items[i].title(), cases[i].want_title) << i;
    EXPECT_EQ(batch->items[i].purpose(), cases[i].want_purpose) << i;
  }
  EXPECT_EQ(batch->items[0].name, "INVOICEFDP_EXE");
  // The controls were all this title had, so the name is made from the host in the URL instead.
  EXPECT_EQ(batch->items[2].name, "EXAMPLE_ORG");

  Builder b("t", SecretKind::login);
  b.field("pin", FieldKind::password, "P" + rlo + "IN", "1234");
  b.folder("Work" + rlo + "sbo");
  const auto item = zelk::import::testing::item_of(std::move(b));
  EXPECT_EQ(item.preview_fields().front().label, std::optional<std::string>("PIN"));
  EXPECT_EQ(item.folder(), std::optional<std::string_view>("Worksbo"));
}

TEST(Batch, RepeatedNamesAreNumberedAcrossTheWholeBatch) {
  // A numbered name may itself be a later title; 40 repeats also fill the
  // names index well past its first slots.
  std::string csv = "name,password\nSite,p\nSite,p\nSite 2,p\nSite_3,p\n";
  // SITE_2 and SITE_3 are taken by now, so these 40 rows get SITE_4 to SITE_43, at indexes 4 to
  // 43.
  for (int i = 0; i < 40; ++i) csv += "Site,p\n";
  auto batch = parse_bytes({reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()}, Format::BrowserCsv);
  ASSERT_TRUE(batch) << batch.error().message();
  ASSERT_EQ(batch->items.size(), 44u);
  EXPECT_EQ(batch->items[0].name, "SITE");
  EXPECT_EQ(batch->items[1].name, "SITE_2");
  // "Site 2" turns into SITE_2, which the second "Site" already has, so it is numbered in its
  // turn.
  EXPECT_EQ(batch->items[2].name, "SITE_2_2");
  EXPECT_EQ(batch->items[3].name, "SITE_3");
  EXPECT_EQ(batch->items[4].name, "SITE_4");
  EXPECT_EQ(batch->items[43].name, "SITE_43");
}

}  // namespace

namespace {

// Whether the page at `p` is mapped in this process.
bool mapped(const void* p) {
  // msync() accepts only an address at the start of a page, so the pointer is rounded down; pages
  // are taken to be 4096 bytes.
  const auto page = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{4095};
  // msync() fails with ENOMEM for an unmapped range, which answers the question without touching
  // the memory, where a read would crash.
  return ::msync(reinterpret_cast<void*>(page), 4096, MS_ASYNC) == 0;
}

}  // namespace

// An export's items share chunks of memory; a chunk goes back to the system
// once every item in it is released, in whatever order, and not before; the
// items need neither the reader nor the pool to outlive them.
TEST(BlockPool, ChunksGoBackOnceTheirItemsAreReleased) {
  std::string csv = "name,url,username,password,note\n";
  constexpr int kRows = 30'000;  // several chunks of blocks
  for (int i = 0; i < kRows; ++i) {
    const std::string n = std::to_string(i);
    csv += "Site " + n + ",https://site" + n + ".example.com/,user" + n + ",pw-" + n + ",notes " + n + "\n";
  }
  auto batch = zelk::import::testing::parse_text(csv, Format::BrowserCsv);
  ASSERT_TRUE(batch) << static_cast<int>(batch.error().kind) << batch.error().message();
  auto& items = batch->items;
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(items.back().value(), "pw-" + std::to_string(kRows - 1));
  EXPECT_EQ(items.back().url(0), "https://site" + std::to_string(kRows - 1) + ".example.com/");

  // These pointers are kept past the release of their items. From then on they serve as plain
  // addresses for mapped() and must not be read through.
  const char* first = items.front().title().data();
  const char* last = items.back().title().data();
  // Two addresses share a quotient exactly when they lie in the same kChunk-sized, kChunk-aligned
  // stretch, so this relies on chunks being aligned to their size.
  const auto chunk = [](const char* p) { return reinterpret_cast<std::uintptr_t>(p) / BlockPool::kChunk; };
  ASSERT_NE(chunk(first), chunk(last));
  // The first chunk's items, all but one, out of order: it stays.
  std::size_t in_first = 0;
  while (in_first < items.size() && chunk(items[in_first].title().data()) == chunk(first)) ++in_first;
  // Runs from in_first - 1 down to 1 and leaves item 0: with in_first at 3 it releases 2, then 1,
  // and stops.
  for (std::size_t i = in_first; i-- > 1;) items[i].release();
  EXPECT_TRUE(mapped(first));
  EXPECT_EQ(items.front().value(), "pw-0");
  items.front().release();
  EXPECT_FALSE(mapped(first));
  EXPECT_TRUE(mapped(last));
  EXPECT_EQ(items.back().notes(), "notes " + std::to_string(kRows - 1));
  // This also destroys items that were released above, so release() has to leave an item that can
  // be destroyed without giving its block back again.
  items.clear();
  EXPECT_FALSE(mapped(last));
}

// A block too large for a chunk comes from the heap; the pool's blocks are
// aligned and carved in order.
TEST(BlockPool, LargeBlocksComeFromTheHeap) {
  // One byte over the limit for the note alone, so the item's block cannot fit in a chunk.
  const std::string big(BlockPool::kLargest + 1, 'n');
  Builder b("Big", SecretKind::login);
  b.offer_value("v");
  b.note(big);
  ImportItem item = zelk::import::testing::item_of(std::move(b));
  EXPECT_EQ(item.notes(), big);
  EXPECT_EQ(item.value(), "v");
  EXPECT_GE(item.block_size(), big.size());
  item.release();
  // A released item can still be asked for its notes and answers that it has none.
  EXPECT_EQ(item.notes(), std::nullopt);

  BlockPool pool;
  // The pool refuses by returning null and does not turn to the heap itself; that is left to
  // whoever asks.
  EXPECT_EQ(pool.take(BlockPool::kLargest + 1), nullptr);
  char* small = pool.take(3);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small) % 8, 0u);
  char* next = pool.take(1);
  // The 3 bytes were rounded up to 8, which keeps the next block aligned.
  EXPECT_EQ(next, small + 8);
  // give_back() is static and gets the address alone, so it has to find the chunk from that.
  BlockPool::give_back(small);
  BlockPool::give_back(next);
}
