#pragma once
// Import items and the builder every format reader feeds, one builder per
// exported entry. Secret-bearing texts (field values, an item's value and
// notes) live in SecretBuffers and are wiped when released.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/import/format.hpp"
#include "zelk/import/kinds.hpp"
#include "zelk/proto/method.hpp"
#include "zelk/proto/params.hpp"
#include "zelk/proto/wire_enums.hpp"
#include "zelk/vault/secret_buffer.hpp"

namespace zelk::import {

inline constexpr std::size_t kMaxFields = 31;
inline constexpr std::size_t kMaxTags = 16;
inline constexpr std::size_t kMaxUrls = 8;
inline constexpr std::size_t kMaxTitleChars = 200;
inline constexpr std::size_t kMaxLabelChars = 128;
inline constexpr std::size_t kMaxFolderChars = 120;

struct ImportField {
  std::string id;  // the slug; becomes the daemon's field name
  FieldKind kind = FieldKind::text;
  std::optional<std::string> label;
  vault::SecretBuffer value;
};

struct ItemDraft {
  std::string name;
  vault::SecretBuffer value;
  std::vector<ImportField> fields;
  std::vector<std::string> tags;
  std::vector<std::string> urls;
  std::optional<vault::SecretBuffer> notes;
  std::optional<std::string> folder;
  SecretKind kind = SecretKind::generic;
  bool favorite = false;
};

class ImportItem;
class BlockPool;

class Builder {
 public:
  // The name is trimmed, stripped of control characters and cut after 200
  // characters.
  Builder(std::string_view name, SecretKind kind);

  // Adds a field: trailing CR/LF dropped, blank values, a 32nd field and
  // repeats dropped, "value"/"notes" renamed, clashing ids numbered.
  void field(std::string_view id, FieldKind kind, std::optional<std::string_view> label, std::string_view value);
  // Adds the entry's one-time code: "otp" (totp) when the normaliser accepts
  // it, else the password field "otp_secret".
  void otp(std::string_view code);
  void url(std::string_view url);
  void note(std::string_view block);
  void folder(std::string_view folder);
  // Adds a tag candidate after sanitize_tag; repeats and a 17th tag dropped.
  void tag(std::string_view candidate);
  // The exporting manager marked the entry as a favourite: it is pinned.
  void mark_favorite() noexcept { favorite_ = true; }
  // Sets the main value unless one is set already; empty candidates are
  // ignored, others taken verbatim.
  void offer_value(std::string_view candidate);
  // For an entry that has neither a value nor notes: the value of its first
  // password field becomes the value, and the field stays with its label.
  void offer_first_hidden_value();

  bool has_value() const noexcept { return value_.has_value(); }
  const std::string& name() const noexcept { return name_; }
  SecretKind kind() const noexcept { return kind_; }
  const std::vector<ImportField>& fields() const noexcept { return fields_; }
  const std::vector<std::string>& tags() const noexcept { return tags_; }
  const std::vector<std::string>& urls() const noexcept { return urls_; }
  const std::optional<vault::SecretBuffer>& notes() const noexcept { return notes_; }

  // The draft, or the builder's name when the entry holds nothing at all. An
  // entry without a value or notes whose fields hold something becomes a
  // secure note: its value is its fields as "Label: value" lines, and the
  // fields stay. An entry whose one field is the URL its name was taken from
  // holds nothing: only the builder's name is given back.
  std::expected<ItemDraft, std::string> finish() &&;

 private:
  friend struct ReaderOutput;

  bool has_field(std::string_view id) const noexcept;
  // The steps of finish(): the URL fields added and notes standing in for a
  // missing value; whether there is a value.
  bool complete();
  // Moves the completed entry into `d` (an item takes the name as its title).
  void move_into(ItemDraft& d);
  // Packs the completed entry into `d`'s block (its title the name), taken
  // from `pool` when one is given.
  void move_into(ImportItem& d, BlockPool* pool = nullptr);

  std::string name_;
  std::vector<ImportField> fields_;
  std::vector<std::string> tags_;
  std::vector<std::string> urls_;
  std::optional<vault::SecretBuffer> value_;
  std::optional<vault::SecretBuffer> notes_;
  std::optional<std::string> folder_;
  SecretKind kind_;
  bool favorite_ = false;
};

enum class SkipReason : std::uint8_t { no_value, unsupported, archived };
std::string_view skip_reason_wire(SkipReason r) noexcept;

struct SkippedEntry {
  std::string title;
  SkipReason reason;
  friend bool operator==(const SkippedEntry&, const SkippedEntry&) = default;
};

// A field as the preview shows it: no value.
struct PreviewField {
  std::string slug;
  std::optional<std::string> label;
  FieldKind kind;
  friend bool operator==(const PreviewField&, const PreviewField&) = default;
};

// A daemon request together with the role it is to be written with.
struct RoleRequest {
  proto::Method method;
  proto::ClientRole role;
};

// A field of an import item, as views into the item's texts.
struct ItemField {
  std::string_view id;  // the slug; becomes the daemon's field name
  FieldKind kind = FieldKind::text;
  std::optional<std::string_view> label;
  std::string_view value;
};

// One importable item. The engine never talks to the daemon: the import
// commands send the requests an item yields.
//
// An export may hold millions of entries, so an item is kept compact: its
// texts (title, value, notes, folder, fields, tags, URLs) live in one heap
// block of its own, with a small table of offsets in front, and the block is
// wiped when released. Only the proposed name, which the batch assigns after
// reading, is a string of its own.
class ImportItem {
 public:
  ImportItem() = default;
  ImportItem(ImportItem&& o) noexcept
      : name(std::move(o.name)), kind(o.kind), favorite(o.favorite), format(o.format),
        block_(std::exchange(o.block_, nullptr)) {}
  ImportItem& operator=(ImportItem&& o) noexcept {
    if (this != &o) {
      release();
      name = std::move(o.name);
      kind = o.kind;
      favorite = o.favorite;
      format = o.format;
      block_ = std::exchange(o.block_, nullptr);
    }
    return *this;
  }
  ImportItem(const ImportItem&) = delete;
  ImportItem& operator=(const ImportItem&) = delete;
  ~ImportItem() { release(); }

  std::string name;  // the proposed secret name, unique within the batch
  SecretKind kind = SecretKind::generic;
  bool favorite = false;  // pinned when imported
  Format format = Format::BrowserCsv;  // the export format it was read from

  // The entry's title as the builder held it.
  std::string_view title() const noexcept;
  std::string_view value() const noexcept;
  std::optional<std::string_view> notes() const noexcept;
  std::optional<std::string_view> folder() const noexcept;
  std::size_t field_count() const noexcept;
  ItemField field(std::size_t i) const noexcept;
  std::vector<ItemField> fields() const;
  std::size_t tag_count() const noexcept;
  std::string_view tag(std::size_t i) const noexcept;
  std::vector<std::string> tags() const;
  std::size_t url_count() const noexcept;
  std::string_view url(std::size_t i) const noexcept;
  std::vector<std::string> urls() const;
  // The purpose text the item is stored with (purpose_text of its title).
  std::string purpose() const;
  // The bytes the item's texts take on the heap (its block).
  std::size_t block_size() const noexcept;
  // Wipes and frees the texts; the item is empty afterwards.
  void release() noexcept;

  // The fields (slug, label, kind), then ("notes", none, note) when there are notes.
  std::vector<PreviewField> preview_fields() const;

  // The fields as field specs (values in base64), then "notes" (note) when
  // the item has notes.
  std::vector<proto::FieldSpec> field_specs() const;
  // add_with_fields: the item as a new secret named `name`.
  proto::Method add_method(std::string_view name) const;
  // update: the item's value as the new value of secret `name`.
  proto::Method update_method(std::string_view name) const;
  // One secret_set_field per field spec, in order, each written with `role`.
  std::vector<RoleRequest> set_field_methods(std::string_view name, proto::ClientRole role) const;
  // update_metadata adding the item's tags, its folder as a tag, then each
  // extra tag not already among them, and pinning a favourite; written with
  // the role cli.
  RoleRequest tag_method(std::string_view name, const std::vector<std::string>& extra_tags) const;

  // The table in front of the texts (defined where the block is written).
  struct Head;

 private:
  friend class Builder;
  const Head* head() const noexcept { return reinterpret_cast<const Head*>(block_); }

  char* block_ = nullptr;
};

// Where the items of one export keep their blocks of texts: 2 MiB chunks of
// their own, carved in order, so that an export of a million entries makes
// no million allocations, and a chunk goes back to the system as soon as
// the last item in it is released (a preview written item by item gives its
// memory back as it goes, whichever thread releases them). Each block is
// wiped when its item releases it, as a block from the heap is. An item
// does not need its pool to outlive it: the pool only holds the chunk it is
// filling.
class BlockPool {
 public:
  // Blocks larger than this come from the heap.
  static constexpr std::size_t kChunk = std::size_t{2} << 20;
  static constexpr std::size_t kLargest = kChunk / 16;

  BlockPool() = default;
  BlockPool(BlockPool&& o) noexcept : open_(std::exchange(o.open_, nullptr)) {}
  BlockPool& operator=(BlockPool&& o) noexcept {
    if (this != &o) {
      seal();
      open_ = std::exchange(o.open_, nullptr);
    }
    return *this;
  }
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() { seal(); }

  // `n` bytes aligned to 8, or null when `n` is above kLargest. Throws
  // std::bad_alloc when the system gives no chunk.
  char* take(std::size_t n);
  // Returns a block `take` gave (already wiped by the caller).
  static void give_back(char* block) noexcept;

  struct Chunk;

 private:
  // Stops filling the open chunk; it goes once its blocks are all back.
  void seal() noexcept;

  Chunk* open_ = nullptr;
};

// What a format reader yields. Each draft is kept as the item it becomes,
// its title set and its name and purpose left for the batch assembly, so
// that a large export is not held and moved twice.
//
// The entries an export holds are kept within a budget of memory (what the
// items take and what their preview will take): once an export goes past
// it, further entries are only counted, and the whole export is refused
// with that count (ImportError::too_many).
struct ReaderOutput {
  BlockPool pool;  // the drafts' blocks
  std::vector<ImportItem> drafts;
  std::vector<SkippedEntry> skipped;
  std::uint64_t budget = UINT64_MAX;  // bytes
  std::uint64_t held = 0;             // bytes, as entry_cost counts them
  std::uint64_t dropped = 0;          // entries counted past the budget

  // Finishes a builder into a draft or a no-value skipped entry.
  void add(Builder&& b);
  // Records an entry that is not imported.
  void skip(std::string_view title, SkipReason reason);

  bool over_budget() const noexcept { return dropped != 0; }
  std::uint64_t entries() const noexcept { return drafts.size() + skipped.size() + dropped; }
};

// The room an item's entry in the import preview takes, at most: its shown
// texts (name, title, field slugs and labels, tags, URLs, folder) and the
// keys around them, before JSON escapes. An item not yet named counts its
// title for the name.
std::uint64_t preview_room(const ImportItem& item) noexcept;

// What one entry costs in memory while an import holds it: its record in the
// list, the name the batch gives it, and its block of texts or, when larger,
// the preview written from it (a preview releases each item's block as it
// writes its entry, so the two are not held whole together).
std::uint64_t entry_cost(const ImportItem& item) noexcept;
std::uint64_t entry_cost(const SkippedEntry& entry) noexcept;

// The budget of an export whose parsed content is `bytes` long: five times
// its size (with a floor for small exports), so that the file and its
// entries together stay within six times the file.
std::uint64_t entry_budget(std::uint64_t bytes) noexcept;

// What a reader tells its caller as it goes: the first `n` bytes of its
// input are no longer read (n only grows), so that the caller may wipe them
// and give their memory back while the entries are still being built.
using Consumed = std::function<void(std::size_t n)>;

struct ImportBatch {
  std::vector<ImportItem> items;
  std::vector<SkippedEntry> skipped;
  Format format = Format::BrowserCsv;
};

using vault::base64;

}  // namespace zelk::import
