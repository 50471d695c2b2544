// Importing another password manager's export: the preview (names, kinds and
// field names, never a value), the commit of the person's plan, one secret at
// a time, and the secure deletion of the export file.
#include <sys/mman.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bridge/commands.hpp"
#include "bridge/ipc_outcome.hpp"
#include "bridge/secret_support.hpp"
#include "import/import.hpp"
#include "ipc/ipc.hpp"
#include "runtime.hpp"
#include "zelk/import/naming.hpp"
#include "zelk/ipc/client.hpp"
#include "zelk/ipc/frame.hpp"
#include "zelk/proto/request.hpp"
#include "zelk/proto/codec.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/vault/text.hpp"

namespace orvanta::bridge::cmd {

namespace proto = zelk::proto;
namespace zi = zelk::import;
using ipc::UiIpcError;

// One row of the person's plan: what to do with the preview item at `index`.
struct PlanRow {
  std::uint64_t index = 0;
  std::string action;
  std::optional<std::string> name_override;
  std::optional<std::string> space_id;

  static constexpr std::string_view record_name = "PlanRow";
  static constexpr auto fields() {
    using R = PlanRow;
    return std::tuple{
        proto::required("index", &R::index),
        proto::required("action", &R::action),
        proto::optional("name_override", &R::name_override).array_default(),
        proto::optional("space_id", &R::space_id).array_default(),
    };
  }
};

namespace {

using zelk::proto::json::ObjectWriter;

std::string_view source_of(zi::Format f) {
  switch (f) {
    case zi::Format::OnePux:
    case zi::Format::OnePasswordCsv: return "1password";
    case zi::Format::BitwardenJson:
    case zi::Format::BitwardenCsv: return "bitwarden";
    case zi::Format::BrowserCsv: return "browser";
  }
  return "browser";
}

// A URL as the preview shows it, as a JSON string: without the user
// information of its authority ("https://me:pass@host/" is "https://host/"),
// which can hold a password.
void write_without_userinfo(std::string& out, std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  const std::string_view authority = url.substr(start, end == std::string_view::npos ? end : end - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) {
    proto::json::write_string(out, url);
    return;
  }
  std::string shown(url.substr(0, start));
  shown.append(url.substr(start + at + 1));
  proto::json::write_string(out, shown);
}

// Whether the daemon would refuse `method` for its size: measured on the
// request text the client writes for it (a request id is a UUID, always 36
// characters), against the 1 MiB the daemon takes in one message. A request
// over it is never sent.
bool over_request_limit(const proto::Method& method, proto::ClientRole role = proto::ClientRole::ui) {
  static const std::string kIdShape(36, '0');
  std::string text = proto::request_text(kIdShape, method, role);
  const bool over = text.size() > zelk::ipc::MAX_REQUEST_LEN;
  proto::wipe_text(text);
  return over;
}

// Whether the request that adds `item` as `name` is over the daemon's
// limit. Most items are far below it: the request is at most its texts
// six times over (Base64 and the escapes of JSON) and a few keys, so only
// an item whose texts come near a sixth of the limit has its request
// written to be measured.
bool add_over_request_limit(const zi::ImportItem& item, std::string_view name) {
  if (6 * (item.block_size() + name.size()) + 16 * 1024 <= zelk::ipc::MAX_REQUEST_LEN) return false;
  proto::Method method = item.add_method(name);
  const bool over = over_request_limit(method);
  proto::wipe_texts(method);
  return over;
}

void write_opt(ObjectWriter& w, std::string_view key, const std::optional<std::string_view>& v) {
  if (v) w.string(key, *v);
  else w.null(key);
}

// Room for the preview of `batch`: its texts as they stand and the keys
// around them (escapes, rare in names and labels, may grow it a little).
std::size_t preview_size(const zi::ImportBatch& batch) {
  std::size_t n = 512;
  for (const auto& item : batch.items) n += zi::preview_room(item);
  for (const auto& s : batch.skipped) n += 36 + s.title.size();
  return n + n / 32;
}

// Reserves the answer's room once. A large answer is written into fresh
// memory: large pages take one fault where small ones take hundreds.
void reserve_answer(std::string& out, std::size_t bytes) {
  out.reserve(bytes);
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  if (out.capacity() < 2 * kLarge) return;
  const auto start = reinterpret_cast<std::uintptr_t>(out.data());
  const std::uintptr_t from = (start + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t to = (start + out.capacity()) & ~(kLarge - 1);
#ifdef MADV_HUGEPAGE
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

// How the preview's items are written: as objects with every member, or as
// one text of rows of what the import card shows, for a review of any size.
enum class Layout { items, rows };

// The separators of the rows text. Titles, labels and folders never hold a
// control character (the engine strips them), names, kinds and slugs are
// plain words: these cannot occur in a value, and each is a two-byte escape
// in the answer.
constexpr char kRowEnd = '\n';
constexpr char kColumn = '\t';
constexpr char kFieldEnd = '\r';
constexpr char kLabel = '\b';

// Appends `v` as it stands inside a JSON string: quotes and backslashes
// escaped; a control character (which a value never holds) written as a
// space, so that no value can forge a separator.
void put_value(std::string& out, std::string_view v) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c != '"' && c != '\\' && c >= 0x20) continue;
    out.append(v.substr(from, i - from));
    if (c < 0x20) out += ' ';
    else {
      out += '\\';
      out += static_cast<char>(c);
    }
    from = i + 1;
  }
  out.append(v.substr(from));
}

// A separator as it is written inside a JSON string.
void put_separator(std::string& out, char sep) {
  out += '\\';
  out += sep == kRowEnd ? 'n' : sep == kColumn ? 't' : sep == kFieldEnd ? 'r' : 'b';
}

// The rows text's shapes: each distinct kind and list of fields, once, as a
// line of the "shapes" text ("kind\tfields\n", the fields as below), and
// its number, which the rows use. Most exports have a few shapes for all of
// their items.
class Shapes {
 public:
  // The number of `item`'s shape, adding it when it is new.
  std::uint32_t of(zi::ImportItem& item) {
    key_.clear();
    put_value(key_, import::kind_str(item.kind));
    put_separator(key_, kColumn);
    for (std::size_t f = 0; f < item.field_count(); ++f) {
      const zi::ItemField field = item.field(f);
      put_value(key_, field.id);
      if (field.label) {
        put_separator(key_, kLabel);
        put_value(key_, *field.label);
      }
      put_separator(key_, kFieldEnd);
    }
    if (item.notes()) {
      key_ += "notes";
      put_separator(key_, kFieldEnd);
    }
    const auto [at, added] = known_.try_emplace(key_, static_cast<std::uint32_t>(known_.size()));
    if (added) {
      text_ += key_;
      put_separator(text_, kRowEnd);
    }
    return at->second;
  }
  const std::string& text() const { return text_; }

 private:
  std::string key_;
  std::string text_;
  std::unordered_map<std::string, std::uint32_t> known_;
};

// One item as a row of the rows text: name, title, shape, folder and
// conflict, separated by tabs, the row ended by a line feed. The shape is
// the number of the item's kind and fields among the shapes: its fields are
// slugs, each ended by a carriage return, a slug with a label of its own
// followed by a backspace and the label. No folder is an empty column. The
// index is the row's place. Tags and URLs, which the card does not show, are
// left out.
void write_row(std::string& out, zi::ImportItem& item, std::string_view conflict, Shapes& shapes) {
  put_value(out, item.name);
  put_separator(out, kColumn);
  put_value(out, item.title());
  put_separator(out, kColumn);
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, shapes.of(item)).ptr;
  out.append(digits, end);
  put_separator(out, kColumn);
  if (const auto folder = item.folder()) put_value(out, *folder);
  put_separator(out, kColumn);
  out += conflict;
  put_separator(out, kRowEnd);
}

// The preview, written straight from the batch's items; each item is
// released once written, so that the batch and the answer are not both held
// whole. In the rows layout the items are written as one text under "rows"
// instead of "items", with their shapes under "shapes", the rest as it
// stands.
std::string preview_json(zi::ImportBatch& batch, const std::unordered_set<std::string>& live,
                         const std::unordered_set<std::string>& trashed, Layout layout) {
  std::string out;
  reserve_answer(out, preview_size(batch));
  ObjectWriter top(out);
  top.string("format_detected", batch.format.wire());
  top.string("source", source_of(batch.format));
  std::map<std::string_view, std::uint64_t> by_kind;
  std::uint64_t conflicts = 0;
  // The items the vault cannot take: their add request is over its limit.
  std::vector<std::size_t> too_large;
  std::string& items = top.key(layout == Layout::rows ? "rows" : "items");
  items += layout == Layout::rows ? '"' : '[';
  const std::size_t total = batch.items.size();
  Shapes shapes;
  for (std::size_t i = 0; i < batch.items.size(); ++i) {
    zi::ImportItem& item = batch.items[i];
    std::string_view conflict = "none";
    if (live.contains(item.name)) conflict = "exists";
    else if (trashed.contains(item.name)) conflict = "trashed";
    if (conflict != "none") ++conflicts;
    ++by_kind[import::kind_str(item.kind)];
    if (add_over_request_limit(item, item.name)) too_large.push_back(i);

    if (layout == Layout::rows) {
      write_row(items, item, conflict, shapes);
      item.release();
      item.name = std::string();
      continue;
    }
    if (i != 0) items += ',';
    ObjectWriter w(items);
    w.uint("index", i);
    w.string("name", item.name);
    w.string("title", item.title());
    w.string("kind", import::kind_str(item.kind));
    // The item's preview fields (ImportItem::preview_fields), written
    // straight from the item: its fields, then "notes" when it has notes.
    std::string& fields = w.key("fields");
    fields += '[';
    for (std::size_t f = 0; f < item.field_count(); ++f) {
      if (f != 0) fields += ',';
      const zi::ItemField field = item.field(f);
      ObjectWriter fw(fields);
      fw.string("slug", field.id);
      fw.string("kind", proto::wire_name(field.kind));
      write_opt(fw, "label", field.label);
      fw.finish();
    }
    if (item.notes()) fields += item.field_count() == 0 ? R"({"slug":"notes","kind":"note","label":null})"
                                                  : R"(,{"slug":"notes","kind":"note","label":null})";
    fields += ']';
    std::string& tags = w.key("tags");
    tags += '[';
    for (std::size_t t = 0; t < item.tag_count(); ++t) {
      if (t != 0) tags += ',';
      proto::json::write_string(tags, item.tag(t));
    }
    tags += ']';
    std::string& urls = w.key("urls");
    urls += '[';
    for (std::size_t u = 0; u < item.url_count(); ++u) {
      if (u != 0) urls += ',';
      write_without_userinfo(urls, item.url(u));
    }
    urls += ']';
    write_opt(w, "folder", item.folder());
    w.string("conflict", conflict);
    w.finish();
    item.release();
    item.name = std::string();
  }
  items += layout == Layout::rows ? '"' : ']';
  batch.items = std::vector<zi::ImportItem>();
  if (layout == Layout::rows) {
    std::string& text = top.key("shapes");
    text += '"';
    text += shapes.text();
    text += '"';
  }
  std::string& skipped = top.key("skipped");
  skipped += '[';
  for (std::size_t i = 0; i < batch.skipped.size(); ++i) {
    if (i != 0) skipped += ',';
    ObjectWriter w(skipped);
    w.string("title", batch.skipped[i].title);
    w.string("reason", zi::skip_reason_wire(batch.skipped[i].reason));
    w.finish();
  }
  skipped += ']';
  ObjectWriter counts(top.key("counts"));
  counts.uint("total", total);
  counts.uint("conflicts", conflicts);
  counts.uint("unsupported", batch.skipped.size());
  ObjectWriter kinds(counts.key("by_kind"));
  for (const auto& [kind, n] : by_kind) kinds.uint(kind, n);
  kinds.finish();
  counts.finish();
  top.string("import_tag", "imported-" + zi::today_utc());
  std::string& large = top.key("too_large");
  large += '[';
  for (std::size_t i = 0; i < too_large.size(); ++i) {
    if (i != 0) large += ',';
    large += std::to_string(too_large[i]);
  }
  large += ']';
  top.finish();
  return out;
}

// The person's plan as the commit keeps it: a small record per row, the
// rare texts (a new name, a Space) aside.
struct Plan {
  enum class Action : std::uint8_t { add, update, skip, other };
  struct Texts {
    std::optional<std::string> name_override;
    std::optional<std::string> space_id;
  };
  struct Row {
    std::uint64_t index = 0;
    std::uint32_t texts = kNoTexts;
    Action action = Action::other;
  };
  static constexpr std::uint32_t kNoTexts = UINT32_MAX;

  std::vector<Row> rows;
  std::vector<Texts> texts;

  static Plan of(std::vector<PlanRow>&& in) {
    Plan p;
    p.rows.reserve(in.size());
    for (PlanRow& r : in) {
      Row row{r.index, kNoTexts, Action::other};
      if (r.action == "add") row.action = Action::add;
      else if (r.action == "update") row.action = Action::update;
      else if (r.action == "skip") row.action = Action::skip;
      if (r.name_override || r.space_id) {
        row.texts = static_cast<std::uint32_t>(p.texts.size());
        p.texts.push_back(Texts{std::move(r.name_override), std::move(r.space_id)});
      }
      p.rows.push_back(row);
    }
    in = std::vector<PlanRow>();
    return p;
  }
  const Texts* texts_of(const Row& r) const { return r.texts == kNoTexts ? nullptr : &texts[r.texts]; }
};

// The plan read straight from the argument text into its compact form, for
// the plain shape the import card sends: rows that are objects with an
// unsigned "index", an "action" text and at most a "name_override" and a
// "space_id" (text or null), each once, or arrays of two to four such
// elements. Anything else gives none, and the plan is then read by the
// argument reader, with its errors. A plan has a row per item: this keeps
// no tree of it.
std::optional<Plan> read_plan(proto::json::CompactValue root) {
  proto::json::CompactValue rows;
  root.each_member([&](std::string_view key, proto::json::CompactValue v) {
    if (key == "plan") rows = v;  // the last occurrence counts
  });
  if (!rows.is_array()) return std::nullopt;
  const auto text_or_null = [](proto::json::CompactValue v) { return v.is_string() || v.is_null(); };
  const auto text_of = [](proto::json::CompactValue v) {
    return v.is_string() ? std::optional<std::string>(v.as_string()) : std::nullopt;
  };
  Plan plan;
  plan.rows.reserve(rows.size());
  bool plain = true;
  rows.each_element([&](proto::json::CompactValue row) {
    if (!plain) return;
    proto::json::CompactValue index, action, name_override, space_id;
    if (row.is_object()) {
      row.each_member([&](std::string_view key, proto::json::CompactValue v) {
        proto::json::CompactValue* slot = key == "index"           ? &index
                                          : key == "action"        ? &action
                                          : key == "name_override" ? &name_override
                                          : key == "space_id"      ? &space_id
                                                                   : nullptr;
        if (slot == nullptr || *slot) plain = false;
        else *slot = v;
      });
    } else if (row.is_array() && row.size() >= 2 && row.size() <= 4) {
      proto::json::CompactValue* slots[] = {&index, &action, &name_override, &space_id};
      std::size_t i = 0;
      row.each_element([&](proto::json::CompactValue v) { *slots[i++] = v; });
    } else {
      plain = false;
    }
    if (!plain || !index.is_unsigned() || !action.is_string() || (name_override && !text_or_null(name_override)) ||
        (space_id && !text_or_null(space_id))) {
      plain = false;
      return;
    }
    const std::string_view a = action.as_string();
    Plan::Row r{index.as_unsigned(), Plan::kNoTexts,
                a == "add"      ? Plan::Action::add
                : a == "update" ? Plan::Action::update
                : a == "skip"   ? Plan::Action::skip
                                : Plan::Action::other};
    if (name_override.is_string() || space_id.is_string()) {
      r.texts = static_cast<std::uint32_t>(plan.texts.size());
      plan.texts.push_back(Plan::Texts{text_of(name_override), text_of(space_id)});
    }
    plan.rows.push_back(r);
  });
  if (!plain) return std::nullopt;
  return plan;
}

struct FailedRow {
  std::string name;
  std::string code;
};

// Sends one request written with `role` and keeps only whether it failed.
asio::awaitable<ipc::Result<void>> send(proto::Method method, proto::ClientRole role) {
  auto body = co_await ipc::call(std::move(method), role);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return ipc::Result<void>{};
}

}  // namespace

asio::awaitable<Outcome> import_preview(Call c) {
  ORVANTA_ARG(path, c.args.required<std::string>("path"));
  ORVANTA_ARG(format_text, c.args.optional<std::string>("format"));
  ORVANTA_ARG(layout_text, c.args.optional<std::string>("layout"));
  Layout layout = Layout::items;
  if (layout_text == "rows") layout = Layout::rows;
  else if (layout_text && *layout_text != "items") co_return to_outcome(UiIpcError::local("bad_argument", "unknown preview layout"));

  auto canonical = import::canonical(path);
  if (!canonical) co_return to_outcome(canonical.error());
  auto format = import::parse_format(format_text);
  if (!format) co_return to_outcome(format.error());
  auto parsed = co_await import::parse(*canonical, *format);
  if (!parsed) co_return to_outcome(parsed.error());

  auto listed = co_await ipc::list(std::nullopt);
  if (!listed) co_return to_outcome(listed.error());
  std::unordered_set<std::string> live;
  for (const auto& s : *listed) live.insert(s.name);

  std::unordered_set<std::string> trashed;
  proto::Method deleted_method = proto::method::ListDeleted{};
  auto deleted = co_await ipc::call(std::move(deleted_method));
  if (deleted) {
    if (const auto* l = deleted->get<proto::body::List>()) {
      for (const auto& s : l->secrets) trashed.insert(s.name);
    }
  }

  import::remember(*canonical, parsed->seen);
  co_return preview_json(parsed->batch, live, trashed, layout);
}

asio::awaitable<Outcome> import_commit(Call c) {
  ORVANTA_ARG(path, c.args.required<std::string>("path"));
  ORVANTA_ARG(format_text, c.args.required<std::string>("format"));
  ORVANTA_ARG(expected_count, c.args.required<std::uint64_t>("expectedCount"));
  // A plan has a row per item: it is kept compact while the export is read
  // again and imported, and the argument text and its tree go first.
  std::optional<Plan> compact;
  if (const auto* doc = c.args.compact()) {
    compact = read_plan(doc->root());
  } else if (auto doc = proto::json::CompactDocument::parse(c.args.text())) {
    compact = read_plan(doc->root());
  }
  if (!compact) {
    ORVANTA_ARG(plan_rows, c.args.required_record<std::vector<PlanRow>>("plan"));
    compact = Plan::of(std::move(plan_rows));
  }
  const Plan plan = std::move(*compact);
  { const Args spent = std::move(c.args); }

  auto canonical = import::canonical(path);
  if (!canonical) co_return to_outcome(canonical.error());
  auto seen = import::require_previewed(*canonical);
  if (!seen) co_return to_outcome(seen.error());
  auto format = import::parse_format(format_text);
  if (!format) co_return to_outcome(format.error());
  if (!*format) co_return to_outcome(UiIpcError::local("bad_argument", "import format is required"));
  auto parsed = co_await import::parse(*canonical, *format);
  if (!parsed) co_return to_outcome(parsed.error());
  // Only the bytes the person reviewed are imported: another content under
  // the same path (even with as many entries) is refused.
  if (parsed->seen.sha256 != seen->sha256 || parsed->batch.items.size() != expected_count) {
    co_return to_outcome(
        UiIpcError::local("import_file_changed", "the file changed since it was previewed; preview it again"));
  }

  const auto& items = parsed->batch.items;
  const std::string day = zi::today_utc();
  const std::vector<std::string> tags = zi::import_tags(parsed->batch.format, day);
  std::uint64_t added = 0, updated = 0, skipped = 0;
  std::vector<FailedRow> failed;
  std::vector<bool> seen_indexes(items.size());
  std::unordered_set<std::string> seen_names;
  std::map<std::string, std::vector<std::string>> spaces;

  for (const Plan::Row& row : plan.rows) {
    if (row.index >= items.size()) {
      failed.push_back({"#" + std::to_string(row.index), "bad_index"});
      continue;
    }
    const zi::ImportItem& item = items[row.index];
    if (seen_indexes[row.index]) {
      failed.push_back({item.name, "duplicate_row"});
      continue;
    }
    seen_indexes[row.index] = true;
    const Plan::Texts* texts = plan.texts_of(row);
    std::string name = item.name;
    if (texts && texts->name_override) {
      const std::string_view t = zelk::vault::text::trim(*texts->name_override);
      if (!t.empty()) name = std::string(t);
    }
    if (row.action == Plan::Action::skip) {
      ++skipped;
      continue;
    }
    if (zi::validate_name(name)) {
      failed.push_back({name, "invalid_name"});
      continue;
    }
    if (!seen_names.insert(name).second) {
      failed.push_back({name, "duplicate_name"});
      continue;
    }
    if (row.action == Plan::Action::update) {
      proto::Method method = item.update_method(name);
      if (over_request_limit(method)) {
        proto::wipe_texts(method);
        failed.push_back({name, "too_large"});
        continue;
      }
      auto done = co_await ipc::call(std::move(method));
      if (!done) {
        failed.push_back({name, done.error().code()});
        continue;
      }
      ++updated;
      bool partial = false;
      for (auto& req : item.set_field_methods(name, proto::ClientRole::ui)) {
        if (over_request_limit(req.method, req.role)) {
          proto::wipe_texts(req.method);
          partial = true;
          continue;
        }
        auto set = co_await send(std::move(req.method), req.role);
        if (!set) partial = true;
      }
      if (partial) failed.push_back({name, "fields_partial"});
    } else if (row.action == Plan::Action::add) {
      if (add_over_request_limit(item, name)) {
        failed.push_back({name, "too_large"});
        continue;
      }
      proto::Method method = item.add_method(name);
      auto done = co_await ipc::call(std::move(method));
      if (!done) {
        failed.push_back({name, done.error().code()});
        continue;
      }
      ++added;
    } else {
      failed.push_back({name, "bad_action"});
      continue;
    }
    zi::RoleRequest tag = item.tag_method(name, tags);
    auto tagged = co_await send(std::move(tag.method), tag.role);
    if (!tagged) failed.push_back({name, "tag_failed"});
    if (texts && texts->space_id && !zelk::vault::text::trim(*texts->space_id).empty()) {
      spaces[*texts->space_id].push_back(name);
    }
  }

  for (auto& [id, names] : spaces) {
    proto::SpacePatch patch;
    patch.add_include = names;
    std::string space = id;
    auto done = co_await ipc::space_update(std::move(space), std::move(patch));
    if (!done) {
      for (const auto& n : names) failed.push_back({n, "space_failed"});
    }
  }

  std::string out;
  ObjectWriter w(out);
  w.uint("added", added);
  w.uint("updated", updated);
  w.uint("skipped", skipped);
  std::string& list = w.key("failed");
  list += '[';
  for (std::size_t i = 0; i < failed.size(); ++i) {
    if (i != 0) list += ',';
    ObjectWriter f(list);
    f.string("name", failed[i].name);
    f.string("code", failed[i].code);
    f.finish();
  }
  list += ']';
  w.string("tag", "imported-" + day);
  w.finish();
  co_return out;
}

asio::awaitable<Outcome> import_shred_file(Call c) {
  ORVANTA_ARG(path, c.args.required<std::string>("path"));
  auto canonical = import::canonical(path);
  if (!canonical) co_return to_outcome(canonical.error());
  auto seen = import::require_previewed(*canonical);
  if (!seen) co_return to_outcome(seen.error());
  auto job = [p = *canonical, s = *seen]() { return import::shred(p, s); };
  auto done = co_await runtime::run_blocking(std::move(job));
  if (!done) co_return to_outcome(UiIpcError::local("import_failed", "the delete task stopped unexpectedly"));
  if (!*done) co_return to_outcome(UiIpcError::local("shred_failed", "could not delete the file: " + done->error()));
  import::forget(*canonical);
  co_return json_null();
}

}  // namespace orvanta::bridge::cmd
