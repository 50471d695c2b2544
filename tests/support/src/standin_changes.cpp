// The stand-in daemon's methods that change secrets: creating, replacing,
// trash and purge, metadata and flags, fields, history and duplication.

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "standin_state.hpp"

namespace zelk::testing {

using State = StandinDaemon::State;
namespace m = proto::method;

namespace {

using std::chrono::hours;

// How long a token from PurgePrepare can confirm a Purge.
constexpr auto kPurgeTokenLife = std::chrono::minutes(5);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Names of secrets and fields: not empty, at most 256 bytes, no control
// characters, no white space at either end.
std::optional<std::string> bad_name(std::string_view what, std::string_view name) {
  if (name.empty()) return std::string(what) + " name cannot be empty";
  if (name.size() > 256) return std::string(what) + " name is longer than 256 bytes";
  // front and back need a non-empty name, which the first check ensures.
  if (is_space(name.front()) || is_space(name.back())) {
    return std::string(what) + " name " + in_quotes(name) + " begins or ends with white space";
  }
  // The cast keeps UTF-8 names valid: where char is signed, a byte such as 0xC3 is negative and
  // would otherwise count as below 0x20.
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return std::string(what) + " name contains a control character";
  }
  return std::nullopt;
}


// The decoded value of a `_b64` parameter, or the refusal naming it.
std::expected<std::string, proto::DaemonError> value_of(std::string_view key, std::string_view b64) {
  auto v = decode_b64(b64);
  if (!v) return std::unexpected(proto::DaemonError{proto::ErrorCode::bad_request, std::string(key) + " is not valid base64"});
  return std::move(*v);
}

// The pointer refers into s.fields, so adding or erasing a field can invalidate it. Finish using
// it before such a change.
StandinField* field_of(StandinSecret& s, std::string_view name) {
  const auto it = std::find_if(s.fields.begin(), s.fields.end(), [&](const StandinField& f) { return f.name == name; });
  return it == s.fields.end() ? nullptr : &*it;
}

// Sets a field's value, kind and (when given) label; a new field goes last.
void put_field(StandinSecret& s, const std::string& name, proto::FieldKind kind,
               const std::optional<std::string>& label, std::string value) {
  // An existing field keeps its position, and its label too when none is given.
  if (StandinField* f = field_of(s, name)) {
    f->kind = kind;
    if (label) f->label = label;
    f->value = std::move(value);
  } else {
    s.fields.push_back({name, kind, std::move(value), label});
  }
}

Outcome no_field(std::string_view secret, std::string_view field) {
  return refuse(proto::ErrorCode::not_found, "secret " + in_quotes(secret) + " has no field " + in_quotes(field));
}

// A value with its clear flag: the flag removes, then a given value sets.
template <class T>
void apply(std::optional<T>& target, const std::optional<T>& value, bool clear) {
  if (clear) target.reset();
  if (value) target = value;
}

std::string lowered_trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A usage's key: platform, project id (or name), environment, each trimmed and
// lower-cased, joined with ":".
std::string usage_key(const proto::UsageRef& u) {
  // The project id wins over the project name. Platform " Web ", project name "Shop" and no
  // environment give "web:shop:"; the empty parts stay, so a key has its separators whatever is
  // absent.
  return lowered_trimmed(u.platform) + ":" + lowered_trimmed(u.project_id.value_or(u.project_name.value_or(""))) + ":" +
         lowered_trimmed(u.env.value_or(""));
}

template <class T, class Key>
void upsert(std::vector<T>& list, T item, Key key) {
  // A match is overwritten where it stands, so the list keeps its order and an added item with a
  // known key does not create a duplicate.
  const auto it = std::find_if(list.begin(), list.end(), [&](const T& e) { return key(e) == key(item); });
  if (it == list.end()) list.push_back(std::move(item));
  else *it = std::move(item);
}

template <class T, class Key>
void remove_keys(std::vector<T>& list, const std::vector<std::string>& keys, Key key) {
  // Keys are compared exactly as given. For usages the list side is lower-cased and trimmed by
  // usage_key, so the caller must send keys in that form.
  std::erase_if(list, [&](const T& e) { return std::find(keys.begin(), keys.end(), key(e)) != keys.end(); });
}

// A date, or a date and time, in the RFC 3339 shape: YYYY-MM-DD, optionally
// followed by "T" and a time. Only the shape is checked.
bool looks_like_date(std::string_view s) {
  if (s.size() < 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? s[i] != '-' : !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  const int month = (s[5] - '0') * 10 + (s[6] - '0');
  const int day = (s[8] - '0') * 10 + (s[9] - '0');
  // The day is checked against 31 for all months, so 31 February passes.
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  // Either exactly ten characters, or a "T" with at least one character behind it; what that
  // character is does not matter.
  return s.size() == 10 || (s[10] == 'T' && s.size() > 11);
}

}  // namespace

// ---------------------------------------------------------------- creating

Outcome State::create(const std::string& name, proto::SecretKind kind, const std::optional<std::string>& scope,
                      const std::optional<std::string>& purpose, std::string_view value_b64,
                      const std::vector<proto::FieldSpec>& specs) {
  if (auto bad = bad_name("secret", name)) return bad_request(*bad);
  // Uses find, not live, because a trashed secret still occupies its name until it is purged. The
  // message says so when that is the case.
  if (const StandinSecret* existing = find(name)) {
    return refuse(proto::ErrorCode::already_exists, "a secret named " + in_quotes(name) + " already exists" +
                                                        (existing->meta.deleted_at ? " in the trash" : ""));
  }
  auto value = value_of("value_b64", value_b64);
  if (!value) return std::unexpected(value.error());
  // Built aside and stored after the last check, so a bad field among the specs leaves no
  // half-made secret behind.
  StandinSecret s;
  s.meta.name = name;
  s.meta.kind = kind;
  s.meta.scope = scope;
  s.meta.purpose = purpose;
  s.meta.created_at = ts(now());
  s.value = std::move(*value);
  for (const auto& spec : specs) {
    if (auto bad = bad_name("field", spec.slug)) return bad_request(*bad);
    // Compares with the fields already taken from this request, so the second use of a slug is the
    // one refused.
    if (field_of(s, spec.slug) != nullptr) return bad_request("field " + in_quotes(spec.slug) + " is given twice");
    auto field_value = value_of("value_b64 of field " + in_quotes(spec.slug), spec.value_b64);
    if (!field_value) return std::unexpected(field_value.error());
    s.fields.push_back({spec.slug, spec.kind, std::move(*field_value), spec.label});
  }
  secrets.emplace(name, std::move(s));
  log("add", name, std::nullopt, "ok");
  return ok();
}

Outcome State::handle(const m::Add& r) { return create(r.name, r.kind, r.scope, r.purpose, r.value_b64, {}); }

Outcome State::handle(const m::AddWithFields& r) {
  return create(r.name, r.kind, r.scope, r.purpose, r.value_b64, r.fields);
}

Outcome State::handle(const m::AddFieldWithValue& r) {
  StandinSecret* s = live(r.name);
  if (s == nullptr) return no_secret(r.name);
  if (auto bad = bad_name("field", r.field)) return bad_request(*bad);
  // Adding refuses a name in use, where SecretSetField would overwrite the field.
  if (field_of(*s, r.field) != nullptr) {
    return refuse(proto::ErrorCode::already_exists, "secret " + in_quotes(r.name) + " already has a field " + in_quotes(r.field));
  }
  auto value = value_of("value_b64", r.value_b64);
  if (!value) return std::unexpected(value.error());
  s->fields.push_back({r.field, r.kind, std::move(*value), r.label});
  return described(*s);
}

// ---------------------------------------------------------------- replacing

Outcome State::handle(const m::Update& r) {
  StandinSecret* s = live(r.name);
  if (s == nullptr) return no_secret(r.name);
  // Decoded before anything changes, so invalid base64 adds no history entry.
  auto value = value_of("value_b64", r.value_b64);
  if (!value) return std::unexpected(value.error());
  replace_value(*s, std::move(*value));
  log("update", r.name, std::nullopt, "ok");
  return ok();
}

// Shared by Update and SecretHistoryRestore, so both keep the old value in the history and restart
// the rotation period.
void State::replace_value(StandinSecret& s, std::string value) {
  const std::string when = ts(now());
  // The old value must be moved to the history before s.value is overwritten. Its timestamp marks
  // when it was replaced, not when it was set.
  s.history.push_back({std::move(s.value), when});
  s.value = std::move(value);
  if (s.meta.rotation) {
    s.meta.rotation->last_rotated_at = when;
    // With an interval of 30 days, the due time becomes now plus 24 * 30 = 720 hours. A secret
    // without a schedule skips this block.
    s.meta.rotation->next_due_at = ts(now() + hours(24) * s.meta.rotation->interval_days);
    s.meta.rotation->days_remaining = s.meta.rotation->interval_days;
  }
}

// ---------------------------------------------------------------- trash and purge

Outcome State::handle(const m::Delete& r) {
  StandinSecret* s = live(r.name);
  if (s == nullptr) return no_secret(r.name);
  // The secret stays in the map with its value, fields and history. deleted_at alone hides it from
  // live, which is what makes Restore possible.
  s->meta.deleted_at = ts(now());
  s->meta.purge_after = ts(now() + hours(24) * options.trash_days);
  log("delete", r.name, std::nullopt, "ok");
  return ok();
}

Outcome State::handle(const m::Restore& r) {
  // Needs find, since live does not return trashed secrets and would make this report them as
  // missing.
  StandinSecret* s = find(r.name);
  if (s == nullptr) return no_secret(r.name);
  if (!s->meta.deleted_at) return bad_request("secret " + in_quotes(r.name) + " is not in the trash");
  // Both marks are cleared together, so a restored secret does not keep a purge time.
  s->meta.deleted_at.reset();
  s->meta.purge_after.reset();
  log("restore", r.name, std::nullopt, "ok");
  return ok();
}

Outcome State::handle(const m::PurgePrepare& r) {
  if (find(r.name) == nullptr) return no_secret(r.name);
  std::array<unsigned char, 16> raw{};
  randombytes_buf(raw.data(), raw.size());
  // 16 bytes become 32 hex digits, and sodium_bin2hex also writes a NUL. The buffer is therefore
  // 33 long, and pop_back removes the NUL so that it is not part of the token.
  std::string token(raw.size() * 2 + 1, '\0');
  sodium_bin2hex(token.data(), token.size(), raw.data(), raw.size());
  token.pop_back();
  const auto expires = now() + kPurgeTokenLife;
  // One token per name: preparing again replaces the earlier token and restarts its lifetime. The
  // token is copied here because the reply moves it out below.
  purge_tokens[r.name] = {token, expires};
  return proto::ResponseBody{proto::body::PurgeToken{std::move(token), ts(expires)}};
}

Outcome State::handle(const m::Purge& r) {
  if (find(r.name) == nullptr) return no_secret(r.name);
  const auto grant = purge_tokens.find(r.name);
  // The order matters: the grant must exist before it is read, and the sizes must be equal before
  // sodium_memcmp reads that many bytes from both. The comparison takes constant time for a given
  // length. A token is still valid at the exact moment it expires.
  const bool valid = grant != purge_tokens.end() && grant->second.expires >= now() &&
                     grant->second.token.size() == r.confirm_token.size() &&
                     sodium_memcmp(grant->second.token.data(), r.confirm_token.data(), r.confirm_token.size()) == 0;
  // A refused attempt is logged but leaves the prepared token usable.
  if (!valid) {
    log("purge", r.name, std::nullopt, "denied");
    return refuse(proto::ErrorCode::forbidden, "the purge confirmation token is not valid for " + in_quotes(r.name));
  }
  // Removed together with the secret, so the token cannot confirm the purge of a later secret with
  // the same name.
  purge_tokens.erase(grant);
  secrets.erase(r.name);
  log("purge", r.name, std::nullopt, "ok");
  return ok();
}

// ---------------------------------------------------------------- metadata and flags

Outcome State::handle(const m::SecretSetNeverReveal& r) {
  StandinSecret* s = live(r.name);
  if (s == nullptr) return no_secret(r.name);
  s->meta.never_reveal = r.value;
  return described(*s);
}

Outcome State::handle(const m::SecretSetApproval& r) {
  StandinSecret* s = live(r.name);
  if (s == nullptr) return no_secret(r.name);
  s->meta.approval = r.mode;
  return described(*s);
}

Outcome State::handle(const m::SecretSetAcl& r) {
  StandinSecret* s = live(r.name);
  if (s == nullptr) return no_secret(r.name);
  // All paths are checked before the list is replaced, so one bad path leaves the old list intact.
  // The new list replaces the old one whole, and an empty list clears it.
  for (const auto& path : r.allowed_paths) {
    if (!path.starts_with('/') && !path.starts_with('~')) {
      return bad_request("allowed path " + in_quotes(path) + " is not absolute");
    }
  }
  s->meta.allowed_paths = r.allowed_paths;
  return described(*s);
}

Outcome State::handle(const m::SecretSetInventory& r) {
  StandinSecret* s = live(r.name);
  if (s == nullptr) return no_secret(r.name);
  const auto& p = r.patch;
  auto& inv = s->meta.inventory;
  apply(inv.provider, p.provider, p.clear_provider);
  apply(inv.provider_account, p.provider_account, p.clear_provider_account);
  apply(inv.client, p.client, p.clear_client);
  apply(inv.project, p.project, p.clear_project);
  apply(inv.dashboard_url, p.dashboard_url, p.clear_dashboard_url);
  apply(inv.runbook_url, p.runbook_url, p.clear_runbook_url);
  apply(inv.owner, p.owner, p.clear_owner);
  // For this and the lists below, removals run before additions. A key named in both ends up
  // present with the added item, placed at the end of the list.
  remove_keys(inv.usages, p.remove_usage_keys, usage_key);
  for (const auto& u : p.add_usages) upsert(inv.usages, u, usage_key);
  const auto label = [](const proto::NamedLink& l) { return l.label; };
  remove_keys(inv.links, p.remove_link_labels, label);
  for (const auto& l : p.add_links) upsert(inv.links, l, label);
  const auto party = [](const proto::SecretPartyLink& l) { return l.party_id; };
  remove_keys(inv.party_links, p.remove_party_link_ids, party);
  for (const auto& l : p.add_party_links) upsert(inv.party_links, l, party);
  // Project ids are plain strings and serve as their own keys, so adding a known id changes
  // nothing.
  const auto same = [](const std::string& id) { return id; };
  remove_keys(inv.project_ids, p.remove_project_ids, same);
  for (const auto& id : p.add_project_ids) upsert(inv.project_ids, id, same);
  return described(*s);
}

Outcome State::handle(const m::UpdateMetadata& r) {
  StandinSecret* s = live(r.name);
  if (s == nullptr) return no_secret(r.name);
  // This is the one check on the patch and comes before the first change, so a refusal leaves the
  // metadata as it was.
  if (r.expires_at && !looks_like_date(*r.expires_at)) {
    return bad_request("expires_at " + in_quotes(*r.expires_at) + " is not a date (YYYY-MM-DD)");
  }
  auto& meta = s->meta;
  // Tags follow the same order as the inventory lists: a tag both removed and added remains, but
  // moves to the end.
  std::erase_if(meta.tags, [&](const std::string& t) {
    return std::find(r.remove_tags.begin(), r.remove_tags.end(), t) != r.remove_tags.end();
  });
  for (const auto& t : r.add_tags) {
    // Skips tags already present, including a repeat within add_tags itself.
    if (std::find(meta.tags.begin(), meta.tags.end(), t) == meta.tags.end()) meta.tags.push_back(t);
  }
  apply(meta.notes, r.notes, r.clear_notes);
  apply(meta.env, r.env, r.clear_env);
  apply(meta.tier, r.tier, r.clear_tier);
  apply(meta.expires_at, r.expires_at, r.clear_expires_at);
  if (r.pinned) meta.pinned = *r.pinned;
  return described(*s);
}

Outcome State::handle(const m::UpdateBasics& r) {
  StandinSecret* s = live(r.name);
  if (s == nullptr) return no_secret(r.name);
  apply(s->meta.purpose, r.purpose, r.clear_purpose);
  apply(s->meta.scope, r.scope, r.clear_scope);
  return described(*s);
}

Outcome State::handle(const m::SetRotation& r) {
  StandinSecret* s = live(r.name);
  if (s == nullptr) return no_secret(r.name);
  // Clearing wins over an interval sent with it, which is then not even checked.
  if (r.clear) {
    s->meta.rotation.reset();
    return described(*s);
  }
  if (!r.interval_days || *r.interval_days < 1 || *r.interval_days > 3650) {
    return bad_request("rotation interval must be between 1 and 3650 days");
  }
  const std::uint32_t days = *r.interval_days;
  // The period starts now, whatever schedule was there before: an interval of 90 gives a due time
  // 90 days ahead and 90 days remaining.
  s->meta.rotation = proto::RotationSchedule{days, ts(now()), ts(now() + hours(24) * days), days};
  return described(*s);
}

Outcome State::handle(const m::SecretRetype& r) {
  StandinSecret* s = live(r.name);
  if (s == nullptr) return no_secret(r.name);
  // Changes the kind alone; the value and fields are not converted or checked against it.
  s->meta.kind = r.kind;
  return described(*s);
}

// ---------------------------------------------------------------- fields

Outcome State::handle(const m::SecretSetField& r) {
  StandinSecret* s = live(r.name);
  if (s == nullptr) return no_secret(r.name);
  if (auto bad = bad_name("field", r.field)) return bad_request(*bad);
  auto value = value_of("value_b64", r.value_b64);
  if (!value) return std::unexpected(value.error());
  // Creates the field or overwrites it, and unlike Update keeps no history of the old value.
  put_field(*s, r.field, r.kind, r.label, std::move(*value));
  return described(*s);
}

Outcome State::handle(const m::SecretEditField& r) {
  StandinSecret* s = live(r.name);
  if (s == nullptr) return no_secret(r.name);
  StandinField* f = field_of(*s, r.field);
  if (f == nullptr) return no_field(r.name, r.field);
  // Renaming a field to its present name skips the checks; otherwise the lookup below would find
  // the field itself and report the name as taken.
  if (r.new_name && *r.new_name != f->name) {
    if (auto bad = bad_name("field", *r.new_name)) return bad_request(*bad);
    // The lookup does not change the vector, so f stays valid for the edits that follow.
    if (field_of(*s, *r.new_name) != nullptr) {
      return refuse(proto::ErrorCode::already_exists,
                    "secret " + in_quotes(r.name) + " already has a field " + in_quotes(*r.new_name));
    }
    f->name = *r.new_name;
  }
  if (r.new_kind) f->kind = *r.new_kind;
  apply(f->label, r.new_label, r.clear_label);
  return described(*s);
}

Outcome State::handle(const m::SecretRemoveField& r) {
  StandinSecret* s = live(r.name);
  if (s == nullptr) return no_secret(r.name);
  if (field_of(*s, r.field) == nullptr) return no_field(r.name, r.field);
  std::erase_if(s->fields, [&](const StandinField& f) { return f.name == r.field; });
  return described(*s);
}

Outcome State::handle(const m::SecretReorderFields& r) {
  StandinSecret* s = live(r.name);
  if (s == nullptr) return no_secret(r.name);
  std::set<std::string> seen;
  // Collects copies, so an unknown or repeated name can be refused with the stored fields
  // untouched. Fields a, b, c, d with the order c, a become c, a, b, d.
  std::vector<StandinField> ordered;
  for (const auto& name : r.order) {
    if (!seen.insert(name).second) return bad_request("field " + in_quotes(name) + " is listed twice");
    StandinField* f = field_of(*s, name);
    if (f == nullptr) return no_field(r.name, name);
    ordered.push_back(*f);
  }
  // Fields the order leaves out keep their relative order after the others.
  for (const auto& f : s->fields) {
    if (!seen.contains(f.name)) ordered.push_back(f);
  }
  s->fields = std::move(ordered);
  return described(*s);
}

Outcome State::handle(const m::SecretMergeField& r) {
  StandinSecret* source = live(r.source);
  if (source == nullptr) return no_secret(r.source);
  StandinSecret* target = live(r.target);
  if (target == nullptr) return no_secret(r.target);
  if (auto bad = bad_name("field", r.field)) return bad_request(*bad);
  // Using up a main value sends its whole secret to the trash, so with source and target the same
  // the field just written would go with it.
  if (r.consume && !r.source_field && source == target) {
    return bad_request("a secret cannot use up its own value");
  }
  // Copied out before put_field, which may grow the same vector when source and target are one
  // secret and so invalidate the pointer to the source field.
  std::string value;
  if (r.source_field) {
    const StandinField* from = field_of(*source, *r.source_field);
    if (from == nullptr) return no_field(r.source, *r.source_field);
    value = from->value;
  } else {
    value = source->value;
  }
  put_field(*target, r.field, r.kind, r.label, std::move(value));
  if (r.consume) {
    if (r.source_field) {
      // When a field is merged into itself, source and result are the same entry, and erasing it
      // would lose the value just written.
      if (source != target || *r.source_field != r.field) {
        std::erase_if(source->fields, [&](const StandinField& f) { return f.name == *r.source_field; });
      }
    } else {
      // A main value cannot be taken out alone, so consuming it trashes the source as Delete does,
      // with the same purge time and a "delete" entry in the log.
      source->meta.deleted_at = ts(now());
      source->meta.purge_after = ts(now() + hours(24) * options.trash_days);
      log("delete", r.source, std::nullopt, "ok");
    }
  }
  return described(*target);
}

// ---------------------------------------------------------------- history and duplication

Outcome State::handle(const m::SecretHistoryList& r) {
  const StandinSecret* s = live(r.name);
  if (s == nullptr) return no_secret(r.name);
  proto::body::SecretHistory out;
  out.name = r.name;
  // The index is the position in the history, oldest first, and is what SecretHistoryRestore
  // expects. Old values are not sent, just their lengths in code points.
  for (std::size_t i = 0; i < s->history.size(); ++i) {
    out.entries.push_back(
        {static_cast<std::uint32_t>(i), s->history[i].replaced_at, char_count(s->history[i].value)});
  }
  return proto::ResponseBody{std::move(out)};
}

Outcome State::handle(const m::SecretHistoryRestore& r) {
  StandinSecret* s = live(r.name);
  if (s == nullptr) return no_secret(r.name);
  // On an empty history even index 0 is refused here, before the element is accessed.
  if (r.index >= s->history.size()) {
    return refuse(proto::ErrorCode::not_found,
                  "secret " + in_quotes(r.name) + " has no history entry " + std::to_string(r.index));
  }
  // The entry stays in the history (indices never move); the current value
  // becomes the newest entry.
  std::string restored = s->history[r.index].value;
  // Takes its own copy, because replace_value appends to the history the value came from. With
  // history A, B and current value C, restoring index 0 gives history A, B, C and current value A.
  replace_value(*s, std::move(restored));
  log("history_restore", r.name, std::nullopt, "ok");
  return described(*s);
}

Outcome State::handle(const m::SecretDuplicate& r) {
  const StandinSecret* s = live(r.name);
  if (s == nullptr) return no_secret(r.name);
  if (auto bad = bad_name("secret", r.new_name)) return bad_request(*bad);
  // A name held by a trashed secret counts as taken, as it does in create.
  if (find(r.new_name) != nullptr) {
    return refuse(proto::ErrorCode::already_exists, "a secret named " + in_quotes(r.new_name) + " already exists");
  }
  // Starts from an empty secret and copies selected parts, so the duplicate begins without the
  // original's history or usage statistics.
  StandinSecret copy;
  // Carries over the whole metadata, including view protection, approval mode, allowed paths and
  // rotation schedule. The lines after it reset what belongs to the original alone.
  copy.meta = s->meta;
  copy.meta.name = r.new_name;
  copy.meta.created_at = ts(now());
  copy.meta.last_used_at.reset();
  copy.meta.pinned = false;
  copy.value = s->value;
  copy.fields = s->fields;
  auto [it, inserted] = secrets.emplace(r.new_name, std::move(copy));
  // Logged under the original's name; the new name does not appear in the entry.
  log("duplicate", r.name, std::nullopt, "ok");
  return described(it->second);
}

}  // namespace zelk::testing
