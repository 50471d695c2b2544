#include "zelk/import/item.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "clean_text.hpp"
#include "zelk/import/naming.hpp"
#include "zelk/vault/text.hpp"
#include "zelk/vault/totp.hpp"

namespace zelk::import {

namespace text = vault::text;

Builder::Builder(std::string_view name, SecretKind kind) : kind_(kind) {
  std::string storage;
  name_ = std::string(text::take_chars(detail::without_controls(text::trim(name), storage), kMaxTitleChars));
}

bool Builder::has_field(std::string_view id) const noexcept {
  for (const auto& f : fields_)
    if (f.id == id) return true;
  return false;
}

void Builder::field(std::string_view id_in, FieldKind kind, std::optional<std::string_view> label,
                    std::string_view value) {
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  if (text::trim(value).empty()) return;
  if (fields_.size() >= kMaxFields) return;

  std::string id(id_in);
  if (id == "value" || id == "notes") id += "_field";

  if (has_field(id)) {
    for (const auto& f : fields_)
      if (f.id.starts_with(id) && f.value == value) return;
    for (std::uint32_t n = 2;; ++n) {
      std::string candidate = fmt::format("{}_{}", id, n);
      if (!has_field(candidate)) {
        id = std::move(candidate);
        break;
      }
    }
  }

  std::optional<std::string> clean_label;
  if (label) {
    std::string storage;
    const std::string_view cut =
        text::trim(text::take_chars(detail::without_controls(*label, storage), kMaxLabelChars));
    if (!cut.empty()) clean_label = std::string(cut);
  }
  if (fields_.empty()) fields_.reserve(4);  // an entry's usual few fields without regrowth
  fields_.push_back(ImportField{std::move(id), kind, std::move(clean_label), vault::SecretBuffer(value)});
}

namespace {

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A field's title where it has no label: "url_2" is "URL 2", "account_no"
// is "Account no".
std::string field_title(std::string_view id) {
  std::string out;
  if (id == "url" || id.starts_with("url_")) {
    out = "URL";
    id.remove_prefix(3);
  }
  for (char c : id) out.push_back(c == '_' ? ' ' : c);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

bool starts_with_otpauth(std::string_view t) noexcept {
  constexpr std::string_view kScheme = "otpauth://";
  if (t.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = t[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

bool is_secret_key(std::string_view key) noexcept {
  constexpr std::string_view kSecret = "secret";
  if (key.size() != kSecret.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSecret[i]) return false;
  }
  return true;
}

// An otpauth URI with the percent-escapes of its "secret" value decoded
// ("secret=ABC%3D" is "secret=ABC="), so that the one-time-code reader sees
// the secret itself; everything else stays as written. A secret whose
// decoded form would split the query (it holds "&" or "#") is left as
// written. None when the secret holds no escape.
std::optional<vault::SecretBuffer> decode_secret(std::string_view uri) {
  const std::size_t q = uri.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::size_t start = q + 1;
  while (start <= uri.size()) {
    const std::size_t amp = std::min(uri.find('&', start), uri.size());
    const std::string_view piece = uri.substr(start, amp - start);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && is_secret_key(piece.substr(0, eq))) {
      const std::string_view value = piece.substr(eq + 1);
      if (value.find('%') == std::string_view::npos) return std::nullopt;
      vault::SecretBuffer decoded;
      decoded.reserve(value.size());
      for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '%' && i + 2 < value.size()) {
          const int hi = hex_digit(value[i + 1]);
          const int lo = hex_digit(value[i + 2]);
          if (hi >= 0 && lo >= 0) {
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
            if (c == '&' || c == '#') return std::nullopt;
          }
        }
        decoded.push_back(c);
      }
      vault::SecretBuffer out;
      out.reserve(uri.size());
      out.append(uri.substr(0, start + eq + 1));
      out.append(decoded.view());
      out.append(uri.substr(amp));
      return out;
    }
    start = amp + 1;
  }
  return std::nullopt;
}

}  // namespace

void Builder::otp(std::string_view code) {
  const std::string_view t = text::trim(code);
  if (t.empty()) return;
  if (vault::totp::normalize_otpauth(t)) {
    field("otp", FieldKind::totp, std::nullopt, t);
    return;
  }
  // Exports write the secret of an otpauth URI percent-encoded at times (its
  // "=" padding as "%3D"): the URI with the secret decoded is the one-time
  // code.
  if (starts_with_otpauth(t)) {
    if (auto decoded = decode_secret(t); decoded && vault::totp::normalize_otpauth(decoded->view())) {
      field("otp", FieldKind::totp, std::nullopt, decoded->view());
      return;
    }
  }
  field("otp_secret", FieldKind::password, "2FA secret (unrecognized format)", t);
}

void Builder::url(std::string_view u) {
  const std::string_view t = text::trim(u);
  if (t.empty() || urls_.size() >= kMaxUrls) return;
  for (const auto& have : urls_)
    if (have == t) return;
  urls_.emplace_back(t);
}

void Builder::note(std::string_view block) {
  const std::string_view t = text::trim(block);
  if (t.empty()) return;
  if (!notes_) {
    notes_.emplace(t);
    return;
  }
  // The grown text moves to a new block; the allocator wipes the old one.
  notes_->append("\n\n");
  notes_->append(t);
}

void Builder::folder(std::string_view f) {
  const std::string_view t = text::trim(f);
  if (t.empty()) return;
  std::string storage;
  folder_ = std::string(text::take_chars(detail::without_controls(t, storage), kMaxFolderChars));
}

void Builder::tag(std::string_view candidate) {
  auto t = sanitize_tag(candidate);
  if (!t || tags_.size() >= kMaxTags) return;
  for (const auto& have : tags_)
    if (have == *t) return;
  tags_.push_back(std::move(*t));
}

void Builder::offer_value(std::string_view candidate) {
  if (value_ || candidate.empty()) return;
  value_.emplace(candidate);
}

void Builder::offer_first_hidden_value() {
  if (value_ || notes_) return;
  for (const auto& f : fields_) {
    if (f.kind == FieldKind::password) {
      value_.emplace(f.value.view());
      return;
    }
  }
}

bool Builder::complete() {
  for (std::size_t i = 0; i < urls_.size(); ++i) {
    const std::string id = i == 0 ? std::string("url") : "url_" + std::to_string(i + 1);
    if (!has_field(id)) field(id, FieldKind::url, std::nullopt, urls_[i]);
  }
  if (!value_ && notes_) {
    value_ = std::move(notes_);
    notes_.reset();
  }
  if (!value_ && !fields_.empty()) {
    // Plain fields only (a bank account's numbers, a login's user name and
    // address): the entry is kept as a note that reads as its fields.
    vault::SecretBuffer lines;
    for (const auto& f : fields_) {
      if (!lines.empty()) lines.push_back('\n');
      if (f.label) lines.append(*f.label);
      else lines.append(field_title(f.id));
      lines.append(": ");
      lines.append(f.value.view());
    }
    value_ = std::move(lines);
    kind_ = SecretKind::secure_note;
  }
  if (fields_.capacity() > fields_.size()) fields_.shrink_to_fit();
  return value_.has_value();
}

template <class Out>
void Builder::move_parts(Out& d) {
  d.value = std::move(*value_);
  d.fields = std::move(fields_);
  d.tags = std::move(tags_);
  d.urls = std::move(urls_);
  d.notes = std::move(notes_);
  d.folder = std::move(folder_);
  d.kind = kind_;
  d.favorite = favorite_;
}

void Builder::move_into(ItemDraft& d) {
  d.name = std::move(name_);
  move_parts(d);
}

void Builder::move_into(ImportItem& d) {
  d.title = std::move(name_);
  move_parts(d);
}

std::expected<ItemDraft, std::string> Builder::finish() && {
  if (!complete()) return std::unexpected(std::move(name_));
  ItemDraft d;
  move_into(d);
  return d;
}

std::string_view skip_reason_wire(SkipReason r) noexcept {
  switch (r) {
    case SkipReason::no_value: return "no_value";
    case SkipReason::unsupported: return "unsupported";
    case SkipReason::archived: return "archived";
  }
  return "no_value";
}

namespace {

// The heap block a text takes beyond its record (none while it fits inline).
std::uint64_t heap_of(std::size_t n) noexcept { return n < 16 ? 0 : (n + 16) & ~std::uint64_t{15}; }

// The preview writes each text as a JSON string, with its key.
constexpr std::uint64_t kPreviewItem = 150;   // keys and punctuation of an item
constexpr std::uint64_t kPreviewField = 45;   // {"slug":..,"kind":..,"label":..}
constexpr std::uint64_t kPreviewSkipped = 35;

// The purpose text that batch assembly gives an entry of this title.
constexpr std::uint64_t kPurposeExtra = 30;

}  // namespace

std::uint64_t entry_cost(const ImportItem& item) noexcept {
  std::uint64_t n = sizeof(ImportItem) + heap_of(item.title.size()) + heap_of(item.value.size()) +
                    heap_of(item.title.size() + kPurposeExtra) + heap_of(kMaxNameBytes / 2);
  n += kPreviewItem + 2 * item.title.size() + 2 * kMaxNameBytes / 4;
  n += item.fields.capacity() * sizeof(ImportField);
  for (const auto& f : item.fields) {
    n += heap_of(f.id.size()) + heap_of(f.value.size()) + kPreviewField + f.id.size();
    if (f.label) n += heap_of(f.label->size()) + f.label->size();
  }
  n += item.tags.capacity() * sizeof(std::string) + item.urls.capacity() * sizeof(std::string);
  for (const auto& t : item.tags) n += heap_of(t.size()) + t.size() + 3;
  for (const auto& u : item.urls) n += heap_of(u.size()) + u.size() + 3;
  if (item.notes) n += heap_of(item.notes->size()) + kPreviewField;
  if (item.folder) n += heap_of(item.folder->size()) + item.folder->size();
  return n;
}

std::uint64_t entry_cost(const SkippedEntry& entry) noexcept {
  return sizeof(SkippedEntry) + heap_of(entry.title.size()) + kPreviewSkipped + entry.title.size();
}

std::uint64_t entry_budget(std::uint64_t bytes) noexcept {
  // A small export may hold many small entries. Past that, the items of an
  // ordinary CSV export and their preview count up to about nine times its
  // size (a row of 150 bytes is an item of some 1,000 bytes with its
  // fields, and 300 of preview): ten times the size keeps those, and refuses
  // exports of smaller entries.
  constexpr std::uint64_t kFloor = 48ull << 20;
  constexpr std::uint64_t kFactor = 10;
  return std::max(kFloor, bytes > UINT64_MAX / kFactor ? UINT64_MAX : bytes * kFactor);
}

void ReaderOutput::add(Builder&& b) {
  if (over_budget()) {
    ++dropped;
    return;
  }
  // As finish(), with the draft built in its place in the list.
  if (b.complete()) {
    ImportItem& item = drafts.emplace_back();
    b.move_into(item);
    held += entry_cost(item);
  } else {
    const SkippedEntry& s = skipped.emplace_back(SkippedEntry{std::move(b.name_), SkipReason::no_value});
    held += entry_cost(s);
  }
  if (held > budget) {
    // Past the budget: what is held goes, and the rest is only counted.
    dropped = drafts.size() + skipped.size();
    drafts = {};
    skipped = {};
  }
}

void ReaderOutput::skip(std::string_view title, SkipReason reason) {
  if (over_budget()) {
    ++dropped;
    return;
  }
  held += entry_cost(skipped.emplace_back(SkippedEntry{std::string(title), reason}));
  if (held > budget) {
    dropped = drafts.size() + skipped.size();
    drafts = {};
    skipped = {};
  }
}

std::vector<PreviewField> ImportItem::preview_fields() const {
  std::vector<PreviewField> out;
  out.reserve(fields.size() + 1);
  for (const auto& f : fields) out.push_back(PreviewField{f.id, f.label, f.kind});
  if (notes) out.push_back(PreviewField{"notes", std::nullopt, FieldKind::note});
  return out;
}

}  // namespace zelk::import
