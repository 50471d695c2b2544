#include "zelk/import/item.hpp"

#include <fmt/format.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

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
  // An entry whose only field is the address its name was taken from (a
  // browser row with nothing but a URL) holds nothing worth keeping.
  const bool only_its_name = fields_.size() == 1 && urls_.size() == 1 && fields_[0].kind == FieldKind::url &&
                             url_host(urls_[0]) == name_;
  if (!value_ && !fields_.empty() && !only_its_name) {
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
  return value_.has_value();
}

void Builder::move_into(ItemDraft& d) {
  d.name = std::move(name_);
  d.value = std::move(*value_);
  d.fields = std::move(fields_);
  d.tags = std::move(tags_);
  d.urls = std::move(urls_);
  d.notes = std::move(notes_);
  d.folder = std::move(folder_);
  d.kind = kind_;
  d.favorite = favorite_;
}

// The block of an ImportItem: a Head, a FieldRec per field, a Span per tag
// and per URL, then the texts. Offsets count from the block's start.
struct Span {
  std::uint32_t off = kNone;
  std::uint32_t len = 0;
  static constexpr std::uint32_t kNone = UINT32_MAX;
};

struct FieldRec {
  Span id, label, value;
  std::uint32_t kind;
};

struct ImportItem::Head {
  std::uint32_t bytes;
  std::uint8_t fields, tags, urls;
  std::uint8_t pooled;  // taken from a BlockPool, not the heap
  Span title, value, notes, folder;
};

namespace {

using Head = ImportItem::Head;

const FieldRec* field_recs(const Head* h) noexcept { return reinterpret_cast<const FieldRec*>(h + 1); }
const Span* tag_spans(const Head* h) noexcept { return reinterpret_cast<const Span*>(field_recs(h) + h->fields); }
const Span* url_spans(const Head* h) noexcept { return tag_spans(h) + h->tags; }

std::string_view text_at(const Head* h, Span s) noexcept {
  if (s.off == Span::kNone) return {};
  return {reinterpret_cast<const char*>(h) + s.off, s.len};
}

std::optional<std::string_view> opt_at(const Head* h, Span s) noexcept {
  if (s.off == Span::kNone) return std::nullopt;
  return text_at(h, s);
}

// Writes texts into a block sized beforehand.
struct Packer {
  char* base;
  std::uint32_t at;
  Span put(std::string_view t) noexcept {
    Span s{at, static_cast<std::uint32_t>(t.size())};
    if (!t.empty()) std::memcpy(base + at, t.data(), t.size());
    at += s.len;
    return s;
  }
};

}  // namespace

struct BlockPool::Chunk {
  std::atomic<std::uint32_t> refs;  // blocks not given back, plus one while open
  std::uint32_t used;               // bytes carved from the start, this header included
};

namespace {

BlockPool::Chunk* chunk_of(char* block) noexcept {
  return reinterpret_cast<BlockPool::Chunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(BlockPool::kChunk - 1));
}

void drop(BlockPool::Chunk* c) noexcept {
  if (c->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) ::munmap(c, BlockPool::kChunk);
}

// A chunk aligned to its size, so that a block finds its chunk by its
// address. Large pages where the system gives them: fewer faults.
BlockPool::Chunk* new_chunk() {
  constexpr std::size_t k = BlockPool::kChunk;
  void* raw = ::mmap(nullptr, 2 * k, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + k - 1) & ~(k - 1);
  if (aligned != start) ::munmap(raw, aligned - start);
  if (const std::uintptr_t end = start + 2 * k; end != aligned + k) {
    ::munmap(reinterpret_cast<void*>(aligned + k), end - aligned - k);
  }
  void* at = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  (void)::madvise(at, k, MADV_HUGEPAGE);
#endif
  return new (at) BlockPool::Chunk{{1}, 64};
}

}  // namespace

char* BlockPool::take(std::size_t n) {
  n = (n + 7) & ~std::size_t{7};
  if (n > kLargest) return nullptr;
  if (open_ == nullptr || open_->used + n > kChunk) {
    seal();
    open_ = new_chunk();
  }
  char* block = reinterpret_cast<char*>(open_) + open_->used;
  open_->used += static_cast<std::uint32_t>(n);
  open_->refs.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void BlockPool::give_back(char* block) noexcept { drop(chunk_of(block)); }

void BlockPool::seal() noexcept {
  if (open_ != nullptr) drop(std::exchange(open_, nullptr));
}

void Builder::move_into(ImportItem& d, BlockPool* pool) {
  d.release();
  // URL fields hold the URLs' texts already: the URL list points at them.
  std::vector<std::int32_t> url_field(urls_.size(), -1);
  std::size_t text = name_.size() + value_->size();
  if (notes_) text += notes_->size();
  if (folder_) text += folder_->size();
  for (const auto& f : fields_) text += f.id.size() + f.value.size() + (f.label ? f.label->size() : 0);
  for (const auto& t : tags_) text += t.size();
  for (std::size_t u = 0; u < urls_.size(); ++u) {
    for (std::size_t f = 0; f < fields_.size(); ++f) {
      if (fields_[f].kind == FieldKind::url && fields_[f].value == urls_[u]) {
        url_field[u] = static_cast<std::int32_t>(f);
        break;
      }
    }
    if (url_field[u] < 0) text += urls_[u].size();
  }
  const std::size_t table = sizeof(Head) + fields_.size() * sizeof(FieldRec) + (tags_.size() + urls_.size()) * sizeof(Span);
  const std::size_t bytes = table + text;
  char* block = pool != nullptr ? pool->take(bytes) : nullptr;
  const bool pooled = block != nullptr;
  if (!pooled) block = new char[bytes];
  auto* h = new (block) Head{static_cast<std::uint32_t>(bytes),
                             static_cast<std::uint8_t>(fields_.size()),
                             static_cast<std::uint8_t>(tags_.size()),
                             static_cast<std::uint8_t>(urls_.size()),
                             static_cast<std::uint8_t>(pooled),
                             {},
                             {},
                             {},
                             {}};
  Packer p{block, static_cast<std::uint32_t>(table)};
  h->title = p.put(name_);
  h->value = p.put(value_->view());
  if (notes_) h->notes = p.put(notes_->view());
  if (folder_) h->folder = p.put(*folder_);
  auto* recs = reinterpret_cast<FieldRec*>(h + 1);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const auto& f = fields_[i];
    FieldRec r{};
    r.id = p.put(f.id);
    if (f.label) r.label = p.put(*f.label);
    r.value = p.put(f.value.view());
    r.kind = static_cast<std::uint32_t>(f.kind);
    new (recs + i) FieldRec(r);
  }
  auto* spans = reinterpret_cast<Span*>(recs + fields_.size());
  for (std::size_t i = 0; i < tags_.size(); ++i) new (spans + i) Span(p.put(tags_[i]));
  spans += tags_.size();
  for (std::size_t i = 0; i < urls_.size(); ++i)
    new (spans + i) Span(url_field[i] >= 0 ? recs[url_field[i]].value : p.put(urls_[i]));
  d.block_ = block;
  d.kind = kind_;
  d.favorite = favorite_;
  // The builder's copies of the texts are wiped as it is destroyed.
}

void ImportItem::release() noexcept {
  if (block_ == nullptr) return;
  const std::size_t n = head()->bytes;
  const bool pooled = head()->pooled != 0;
  vault::secure_zero(block_, n);
  if (pooled) BlockPool::give_back(block_);
  else delete[] block_;
  block_ = nullptr;
}

std::string_view ImportItem::title() const noexcept { return block_ ? text_at(head(), head()->title) : std::string_view{}; }
std::string_view ImportItem::value() const noexcept { return block_ ? text_at(head(), head()->value) : std::string_view{}; }
std::optional<std::string_view> ImportItem::notes() const noexcept {
  return block_ ? opt_at(head(), head()->notes) : std::nullopt;
}
std::optional<std::string_view> ImportItem::folder() const noexcept {
  return block_ ? opt_at(head(), head()->folder) : std::nullopt;
}
std::size_t ImportItem::field_count() const noexcept { return block_ ? head()->fields : 0; }
ItemField ImportItem::field(std::size_t i) const noexcept {
  const FieldRec& r = field_recs(head())[i];
  return ItemField{text_at(head(), r.id), static_cast<FieldKind>(r.kind), opt_at(head(), r.label),
                   text_at(head(), r.value)};
}
std::vector<ItemField> ImportItem::fields() const {
  std::vector<ItemField> out;
  out.reserve(field_count());
  for (std::size_t i = 0; i < field_count(); ++i) out.push_back(field(i));
  return out;
}
std::size_t ImportItem::tag_count() const noexcept { return block_ ? head()->tags : 0; }
std::string_view ImportItem::tag(std::size_t i) const noexcept { return text_at(head(), tag_spans(head())[i]); }
std::vector<std::string> ImportItem::tags() const {
  std::vector<std::string> out;
  out.reserve(tag_count());
  for (std::size_t i = 0; i < tag_count(); ++i) out.emplace_back(tag(i));
  return out;
}
std::size_t ImportItem::url_count() const noexcept { return block_ ? head()->urls : 0; }
std::string_view ImportItem::url(std::size_t i) const noexcept { return text_at(head(), url_spans(head())[i]); }
std::vector<std::string> ImportItem::urls() const {
  std::vector<std::string> out;
  out.reserve(url_count());
  for (std::size_t i = 0; i < url_count(); ++i) out.emplace_back(url(i));
  return out;
}
std::size_t ImportItem::block_size() const noexcept { return block_ ? head()->bytes : 0; }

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

}  // namespace

std::uint64_t preview_room(const ImportItem& item) noexcept {
  // {"index":N,"name":"","title":"","kind":"","fields":[],"tags":[],
  // "urls":[],"folder":null,"conflict":""}, with the longest index, kind and
  // conflict, and the comma before it; a name may gain a numbering suffix.
  constexpr std::uint64_t kEntry = 127;
  // {"slug":"","kind":"","label":null}, with the longest kind and a comma.
  constexpr std::uint64_t kField = 43;
  const std::size_t name = item.name.empty() ? std::min(item.title().size(), kMaxNameBytes) + 8 : item.name.size();
  std::uint64_t n = kEntry + name + item.title().size();
  for (std::size_t i = 0; i < item.field_count(); ++i) {
    const ItemField f = item.field(i);
    n += kField + f.id.size() + (f.label ? f.label->size() : 0);
  }
  if (item.notes()) n += kField + 5;
  for (std::size_t i = 0; i < item.tag_count(); ++i) n += 3 + item.tag(i).size();
  for (std::size_t i = 0; i < item.url_count(); ++i) n += 3 + item.url(i).size();
  if (const auto folder = item.folder()) n += folder->size();
  return n;
}

std::uint64_t entry_cost(const ImportItem& item) noexcept {
  // The record, the name (most are short enough to stay inline; a long title
  // makes a long name), and the larger of the block and the preview entry.
  return sizeof(ImportItem) + heap_of(std::min(item.title().size(), kMaxNameBytes)) +
         std::max<std::uint64_t>(heap_of(item.block_size()), preview_room(item));
}

std::uint64_t entry_cost(const SkippedEntry& entry) noexcept {
  return sizeof(SkippedEntry) + heap_of(entry.title.size());
}

std::uint64_t entry_budget(std::uint64_t bytes) noexcept {
  // A small export may hold many small entries. Past that, the entries may
  // take five times the file: an ordinary export's items take two to three
  // times its size, and an export of smaller entries is refused (one of
  // minimal rows before any is built, by its line count).
  constexpr std::uint64_t kFloor = 16ull << 20;
  constexpr std::uint64_t kFactor = 5;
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
    b.move_into(item, &pool);
    held += entry_cost(item);
  } else {
    const SkippedEntry& s = skipped.emplace_back(SkippedEntry{std::move(b.name_), SkipReason::no_value});
    held += entry_cost(s);
  }
  if (held > budget) {
    // Past the budget: what is held goes, and the rest is only counted.
    dropped = drafts.size() + skipped.size();
    drafts = std::vector<ImportItem>();
    skipped = {};
  }
}

void ReaderOutput::skip(std::string_view title, SkipReason reason) {
  if (over_budget()) {
    ++dropped;
    return;
  }
  std::string storage;
  held += entry_cost(skipped.emplace_back(SkippedEntry{std::string(detail::without_controls(title, storage)), reason}));
  if (held > budget) {
    dropped = drafts.size() + skipped.size();
    drafts = std::vector<ImportItem>();
    skipped = {};
  }
}

std::vector<PreviewField> ImportItem::preview_fields() const {
  std::vector<PreviewField> out;
  out.reserve(field_count() + 1);
  for (std::size_t i = 0; i < field_count(); ++i) {
    const ItemField f = field(i);
    out.push_back(PreviewField{std::string(f.id), f.label ? std::optional<std::string>(*f.label) : std::nullopt, f.kind});
  }
  if (notes()) out.push_back(PreviewField{"notes", std::nullopt, FieldKind::note});
  return out;
}

}  // namespace zelk::import
