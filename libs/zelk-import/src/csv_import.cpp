/*
 * Turns the text of a CSV export into drafts and skipped entries. The header record is matched
 * once against the accepted names, which fixes the field each logical column is read from; every
 * later record then becomes one Builder or, when archived, one skipped entry. The Reader only
 * moves forward and its fields are those of the current record, so a row is finished before the
 * next is asked for.
 */
#include <array>
#include <cstring>
#include <string>

#include "large_pages.hpp"
#include "zelk/import/csv_import.hpp"
#include "zelk/import/naming.hpp"
#include "zelk/vault/text.hpp"

namespace zelk::import::csv_import {
namespace {

namespace text = vault::text;

// The values index both kNames and the `col` array in parse, so a new column needs its row in
// kNames at the same position; kColumns stays last because it is the count.
enum Column : std::size_t {
  Title,
  Url,
  Username,
  Password,
  Otp,
  Notes,
  Folder,
  Tags,
  Type,
  Fields,
  Archived,
  Favorite,
  kColumns
};

// Accepted header names per logical column (unused slots empty).
constexpr std::array<std::array<std::string_view, 6>, kColumns> kNames{{
    {"title", "name"},
    {"url", "website", "login_uri", "uri", "web site", "origin_url"},
    {"username", "login_username", "user name", "login"},
    {"password", "login_password"},
    {"otpauth", "login_totp", "totp", "otp", "one-time password"},
    {"notes", "note", "extra", "comments"},
    {"folder", "grouping", "vault"},
    {"tags"},
    {"type"},
    {"fields"},
    {"archived"},
    {"favorite", "favourite"},
}};

// An index no field has; `cell` turns it into an empty text, so an absent column reads like an
// empty one.
constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Trimmed, leading U+FEFF removed, ASCII letters lowered.
std::string clean_header(std::string_view cell) {
  std::string_view t = text::trim(cell);
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (t.starts_with(kBom)) t.remove_prefix(kBom.size());
  return lower_ascii(t);
}

// Whether `s` equals `lower` once its ASCII letters are lowered.
bool equals_lowered(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_truthy(std::string_view cell) {
  const std::string_view v = text::trim(cell);
  return v == "1" || equals_lowered(v, "yes") || equals_lowered(v, "true");
}

// The number of line feeds in `bytes`.
std::uint64_t line_count(std::string_view bytes) {
  std::uint64_t n = 0;
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
    ++n;
    ++p;
  }
  return n;
}

}  // namespace

std::expected<ReaderOutput, ImportError> parse(std::string_view bytes, Format format,
                                               std::optional<std::uint64_t> budget, const Consumed& consumed) {
  if (looks_utf16(bytes)) return std::unexpected(ImportError::utf16());
  Reader reader(bytes);
  auto header = reader.next();
  if (!header) return std::unexpected(csv_err(header.error()));

  std::array<std::size_t, kColumns> col;
  col.fill(kAbsent);
  for (std::size_t i = 0; i < reader.size(); ++i) {
    const std::string name = clean_header(reader.field(i));
    for (std::size_t c = 0; c < kColumns; ++c) {
      // The first matching field keeps the column: with the header "website,url", Url is field 0
      // and field 1 is ignored. The order in the file decides, not the order in kNames.
      if (col[c] != kAbsent) continue;
      for (std::string_view accepted : kNames[c])
        if (!accepted.empty() && name == accepted) col[c] = i;
    }
  }
  // Input without records also ends here: next() then gives false, not an error, and every column
  // stays absent.
  if (col[Password] == kAbsent && col[Notes] == kAbsent)
    return std::unexpected(ImportError::malformed("CSV has no password or notes column"));

  const char url_separator = format == Format::BitwardenCsv ? ',' : '\n';
  auto cell = [&](Column c) -> std::string_view { return col[c] == kAbsent ? std::string_view{} : reader.field(col[c]); };

  ReaderOutput out;
  out.budget = budget.value_or(entry_budget(bytes.size()));
  // Every row takes at least an empty skipped entry's room: an export whose
  // lines cannot fit is counted (records, not lines: a quoted cell may span
  // lines) and refused before any row is built.
  const std::uint64_t lines = line_count(bytes);
  if (lines > out.budget / entry_cost(SkippedEntry{})) {
    std::uint64_t records = 0;
    while (true) {
      auto more = reader.next();
      if (!more) return std::unexpected(csv_err(more.error()));
      if (!*more) break;
      ++records;
    }
    if (records > out.budget / entry_cost(SkippedEntry{})) return std::unexpected(ImportError::too_many(records));
    // The counting pass ran to the end and a Reader cannot go back, so a new one starts over;
    // `col` still holds, the header being the same.
    reader = Reader(bytes);
    (void)reader.next();  // the header again
  }
  // Room for every row at once: the list never grows by copying itself
  // (which held both copies at the peak); the room rows do not use is never
  // touched.
  out.drafts.reserve(static_cast<std::size_t>(lines));
  detail::advise_large_pages(out.drafts.data(), out.drafts.capacity() * sizeof(ImportItem));
  // Rows already built are told to `consumed` every few MiB: their entries
  // hold copies of what they need.
  constexpr std::size_t kConsumedStep = std::size_t{4} << 20;
  std::size_t tell_at = kConsumedStep;
  while (true) {
    // Between two records no view of an earlier row is in use. forget_before comes first because
    // it counts the lines in the bytes passed so far, and `consumed` may wipe them, as parse_path
    // does: counted afterwards, the line numbers of later errors would be too low. Telling at
    // 4,194,400 sets the next mark to 8,388,704.
    if (consumed && reader.position() >= tell_at) {
      reader.forget_before(reader.position());
      consumed(reader.position());
      tell_at = reader.position() + kConsumedStep;
    }
    auto more = reader.next();
    if (!more) return std::unexpected(csv_err(more.error()));
    if (!*more) break;

    const std::string_view url = cell(Url);
    std::string_view title = text::trim(cell(Title));
    // Declared outside the branch because title may become a view of it and is read further down.
    std::string host;
    if (title.empty()) {
      host = url_host(url).value_or(std::string());
      title = host;
    }

    if (col[Archived] != kAbsent && is_truthy(cell(Archived))) {
      out.skip(title, SkipReason::archived);
      continue;
    }

    // A type of "note" wins even over a password; otherwise a password or username, even a lone
    // space, makes a login, and notes alone make a secure note. A row with none of them stays a
    // login.
    SecretKind kind = SecretKind::login;
    if (equals_lowered(text::trim(cell(Type)), "note")) kind = SecretKind::secure_note;
    else if (!cell(Password).empty() || !cell(Username).empty()) kind = SecretKind::login;
    else if (!text::trim(cell(Notes)).empty()) kind = SecretKind::secure_note;

    Builder b(title, kind);
    b.field("username", FieldKind::text, std::nullopt, cell(Username));
    b.offer_value(cell(Password));
    b.otp(cell(Otp));

    std::string_view urls = url;
    while (true) {
      // With no separator left, cut is npos and substr takes the whole rest, so an empty cell
      // still gives one call with an empty text.
      const std::size_t cut = urls.find(url_separator);
      b.url(urls.substr(0, cut));
      if (cut == std::string_view::npos) break;
      urls.remove_prefix(cut + 1);
    }

    b.folder(cell(Folder));
    if (col[Favorite] != kAbsent && is_truthy(cell(Favorite))) b.mark_favorite();

    std::string_view tags = cell(Tags);
    while (true) {
      // Either mark separates, and spaces are left on: "work; home,old" gives "work", " home" and
      // "old".
      const std::size_t cut = tags.find_first_of(";,");
      b.tag(tags.substr(0, cut));
      if (cut == std::string_view::npos) break;
      tags.remove_prefix(cut + 1);
    }

    std::string_view fields = cell(Fields);
    while (!fields.empty()) {
      const std::size_t cut = fields.find('\n');
      std::string_view line = fields.substr(0, cut);
      fields = cut == std::string_view::npos ? std::string_view{} : fields.substr(cut + 1);
      if (cut != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      // Only the first colon splits, so "PIN: 12:34" gives the key "PIN" and the value "12:34".
      // Lines without a colon or with a blank key are dropped.
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view key = text::trim(line.substr(0, colon));
      if (key.empty()) continue;
      b.field(slugify(key), FieldKind::password, key, text::trim(line.substr(colon + 1)));
    }

    b.note(cell(Notes));
    out.add(std::move(b));
  }
  // Whether the entries stayed within the budget is not decided here: read_entries asks
  // over_budget() of this output.
  return out;
}

}  // namespace zelk::import::csv_import
