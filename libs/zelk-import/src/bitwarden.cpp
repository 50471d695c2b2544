/*
 * Turns a Bitwarden JSON export into drafts and skipped entries. The document is parsed whole,
 * then an encrypted or item-less export is refused, folder names are indexed by id and the items
 * are read one by one. Each item gets one Builder, fed first by the part for its type, then by its
 * custom fields and its notes, and finished into the output. That order matters because the first
 * non-empty value offered to a Builder wins, so better candidates must be offered earlier. Names,
 * folder entries and texts are views into the parsed document, which has to stay alive until
 * reading ends.
 */
#include "zelk/import/bitwarden.hpp"

#include <string>
#include <unordered_map>

#include "json_util.hpp"
#include "large_pages.hpp"
#include "zelk/import/naming.hpp"
#include "zelk/vault/text.hpp"

namespace zelk::import::bitwarden {
namespace {

using detail::each_element;
using detail::is_text;
using detail::member;
using detail::text;
using detail::Type;
using detail::type_of;
using detail::unsigned_or_zero;
using detail::Value;
namespace vtext = vault::text;

using Folders = std::unordered_map<std::string_view, std::string_view>;

// A number outside 1 to 5, or the zero read for a missing type, gives a generic secret, so the
// item is still imported.
SecretKind kind_of(std::uint64_t type) {
  switch (type) {
    case 1: return SecretKind::login;
    case 2: return SecretKind::secure_note;
    case 3: return SecretKind::credit_card;
    case 4: return SecretKind::identity;
    case 5: return SecretKind::ssh_key;
    default: return SecretKind::generic;
  }
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t p = 0; p < s.size(); ++n) vtext::next(s, p);
  return n;
}

// The last `n` characters of `s` (all of it when shorter).
std::string_view last_chars(std::string_view s, std::size_t n) {
  // Counted in characters so that a cut never lands inside a multi-byte one. For "2027" and n = 2,
  // total is 4, two characters are stepped over and "27" is left.
  const std::size_t total = char_count(s);
  if (total <= n) return s;
  std::size_t p = 0;
  for (std::size_t i = 0; i < total - n; ++i) vtext::next(s, p);
  return s.substr(p);
}

// The texts of `keys` in `obj` whose trimmed form is not empty, untrimmed,
// joined by `sep`.
vault::SecretBuffer join_present(Value obj, std::initializer_list<std::string_view> keys, std::string_view sep) {
  vault::SecretBuffer out;
  for (std::string_view k : keys) {
    const std::string_view t = text(member(obj, k));
    if (vtext::trim(t).empty()) continue;
    // The separator goes in only once something has been written, so absent parts leave no gap:
    // "Ann", blank and "Lee" joined by a space give "Ann Lee".
    if (!out.empty()) out.append(sep);
    out.append(t);
  }
  return out;
}

// The password is offered before any custom field is seen, so it is the main value whenever it is
// not empty.
void login_part(Builder& b, Value login) {
  b.field("username", FieldKind::text, std::nullopt, text(member(login, "username")));
  b.offer_value(text(member(login, "password")));
  b.otp(text(member(login, "totp")));
  each_element(member(login, "uris"), [&](Value u) {
    if (Value uri = member(u, "uri"); is_text(uri)) b.url(text(uri));
  });
}

void card_part(Builder& b, Value card) {
  b.offer_value(text(member(card, "number")));
  b.field("cardholder", FieldKind::text, std::nullopt, text(member(card, "cardholderName")));
  b.field("cvv", FieldKind::password, std::nullopt, text(member(card, "code")));
  Value month = member(card, "expMonth");
  Value year = member(card, "expYear");
  // Both halves must be JSON strings, otherwise no expiration field is made.
  if (is_text(month) && is_text(year)) {
    const std::string_view m = vtext::trim(text(month));
    const std::string_view y = vtext::trim(text(year));
    std::string exp;
    const std::size_t m_chars = char_count(m);
    // Pads a one-digit month, so "3" and "2027" become "03/27". The test also keeps the unsigned
    // subtraction from wrapping for longer months.
    if (m_chars < 2) exp.append(2 - m_chars, '0');
    exp.append(m);
    exp.push_back('/');
    exp.append(last_chars(y, 2));
    b.field("expiration", FieldKind::text, std::nullopt, exp);
  }
  b.field("card_type", FieldKind::text, "Brand", text(member(card, "brand")));
}

void identity_part(Builder& b, Value id, std::string_view item_name) {
  const vault::SecretBuffer full = join_present(id, {"firstName", "middleName", "lastName"}, " ");
  b.offer_value(full.view());
  b.field("email", FieldKind::text, std::nullopt, text(member(id, "email")));
  b.field("phone", FieldKind::text, std::nullopt, text(member(id, "phone")));
  const vault::SecretBuffer address = join_present(
      id, {"address1", "address2", "address3", "city", "state", "postalCode", "country"}, ", ");
  b.field("address", FieldKind::note, std::nullopt, address.view());
  b.field("username", FieldKind::text, std::nullopt, text(member(id, "username")));
  b.field("company", FieldKind::text, "Company", text(member(id, "company")));
  b.field("ssn", FieldKind::password, "Social security number", text(member(id, "ssn")));
  b.field("passport_number", FieldKind::password, "Passport number", text(member(id, "passportNumber")));
  b.field("license_number", FieldKind::password, "License number", text(member(id, "licenseNumber")));
  // Last resort: the item's own name becomes the value only when no part of the person's name was
  // present. It is offered before the custom fields, so a hidden one is used only if this name is
  // empty too.
  b.offer_value(item_name);
}

// An item without a private key leaves the value unset here, and its first non-empty hidden custom
// field can then take that place.
void ssh_part(Builder& b, Value key) {
  b.offer_value(text(member(key, "privateKey")));
  b.field("public_key", FieldKind::text, std::nullopt, text(member(key, "publicKey")));
  b.field("fingerprint", FieldKind::text, "Fingerprint", text(member(key, "keyFingerprint")));
}

void custom_fields(Builder& b, Value fields, bool is_login) {
  each_element(fields, [&](Value f) {
    if (type_of(f) != Type::object) return;
    const std::uint64_t type = unsigned_or_zero(member(f, "type"));
    if (type == 3) return;  // linked to another field: nothing of its own
    const std::string_view name = text(member(f, "name"));
    // A blank name still needs a label and a slug. Several such fields all ask for the id "field",
    // and the Builder numbers the clashes.
    const std::string_view label = vtext::trim(name).empty() ? std::string_view("field") : name;
    const std::string_view value = text(member(f, "value"));
    FieldKind kind = FieldKind::text;
    // For the other kinds, the first non-empty hidden field becomes the missing main value and is
    // not kept as a field, so its label is lost. With no value yet and hidden fields "1234" and
    // "5678", the first is the value and the second a password field. A login is left out, so a
    // hidden field is never taken for its password.
    if (type == 1) {
      // A secure note keeps its hidden fields with their labels; its value
      // is its note text (or, without one, the first of them).
      if (!b.has_value() && !is_login && b.kind() != SecretKind::secure_note && !value.empty()) {
        b.offer_value(value);
        return;
      }
      kind = FieldKind::password;
    }
    b.field(slugify(label), kind, label, value);
  });
}

// The members of an item the reader uses, found in one pass over its keys
// (the first of repeated keys wins, as with member()).
struct ItemMembers {
  Value name, deleted, type, login, folder, favorite, card, identity, ssh, fields, notes;

  // An item that is not an object leaves every member unset.
  explicit ItemMembers(Value item) noexcept {
    if (!item.is_object()) return;
    const Value::Range r = item.contents();
    // The range alternates keys and values, hence two steps per turn. The second must be taken for
    // ignored keys as well, or the next turn would read a value as a key.
    for (Value::Iterator i = r.first; i != r.last;) {
      const std::string_view key = (*i).as_string();
      ++i;
      if (Value* slot = slot_of(key); slot != nullptr && !*slot) *slot = *i;
      ++i;
    }
  }

 private:
  // Choosing by length first means a key is compared with at most three names. A new member must
  // be listed under its exact length to be found.
  Value* slot_of(std::string_view key) noexcept {
    switch (key.size()) {
      case 4:
        if (key == "name") return &name;
        if (key == "type") return &type;
        if (key == "card") return &card;
        return nullptr;
      case 5:
        if (key == "login") return &login;
        if (key == "notes") return &notes;
        return nullptr;
      case 6:
        if (key == "fields") return &fields;
        if (key == "sshKey") return &ssh;
        return nullptr;
      case 8:
        if (key == "favorite") return &favorite;
        if (key == "folderId") return &folder;
        if (key == "identity") return &identity;
        return nullptr;
      case 11:
        if (key == "deletedDate") return &deleted;
        return nullptr;
      default: return nullptr;
    }
  }
};

void read_item(Value item, const Folders& folders, ReaderOutput& out) {
  const ItemMembers m(item);
  const std::string_view name = text(m.name);
  // A missing or null deletion date means the item is live. Anything else skips it before a
  // Builder is made, keeping only its title.
  if (m.deleted && type_of(m.deleted) != Type::null) {
    out.skip(name, SkipReason::archived);
    return;
  }
  const std::uint64_t type = unsigned_or_zero(m.type);
  SecretKind kind = kind_of(type);
  // As in the CSV exports: a login with neither password nor username that
  // holds only notes is a secure note, not a login whose password is the note.
  if (type == 1) {
    if (text(member(m.login, "password")).empty() && text(member(m.login, "username")).empty() &&
        !vtext::trim(text(m.notes)).empty()) {
      kind = SecretKind::secure_note;
    }
  }
  // The kind is fixed at construction, so the secure-note decision has to come first.
  Builder b(name, kind);
  if (is_text(m.folder)) {
    if (auto it = folders.find(text(m.folder)); it != folders.end()) b.folder(it->second);
  }
  if (detail::is_true(m.favorite)) b.mark_favorite();
  // This goes by the exported type, not the kind, so a login turned into a secure note still keeps
  // its URLs and one-time code. Secure notes and unknown types have only custom fields and notes.
  switch (type) {
    case 1: login_part(b, m.login); break;
    case 3: card_part(b, m.card); break;
    case 4: identity_part(b, m.identity, name); break;
    case 5: ssh_part(b, m.ssh); break;
    default: break;
  }
  custom_fields(b, m.fields, type == 1);
  b.note(text(m.notes));
  // Must follow the note, since it acts only on an entry with neither a value nor notes.
  if (kind == SecretKind::secure_note) b.offer_first_hidden_value();
  out.add(std::move(b));
}

std::expected<ReaderOutput, ImportError> read_export(Value root, std::uint64_t budget) {
  // Tested before the items, so that an encrypted export is reported as such and not as malformed.
  if (detail::is_true(member(root, "encrypted"))) return std::unexpected(ImportError::encrypted());
  Value items = member(root, "items");
  if (!detail::is_array(items)) return std::unexpected(ImportError::malformed("Bitwarden export has no items"));

  Folders folders;
  each_element(member(root, "folders"), [&](Value f) {
    Value id = member(f, "id");
    Value name = member(f, "name");
    // When an id is repeated, the last name wins.
    if (is_text(id) && is_text(name)) folders[text(id)] = text(name);
  });

  ReaderOutput out;
  out.budget = budget;
  // Every entry takes at least an empty skipped entry's room: an export of
  // more than the budget holds is refused before any is read.
  const std::uint64_t count = detail::element_count(items);
  // Dividing the budget avoids the overflow that multiplying the count could cause. With a budget
  // of 1000 and a cost of 100, ten items pass and eleven are refused. It also bounds the
  // reservation that follows.
  if (count > budget / entry_cost(SkippedEntry{})) return std::unexpected(ImportError::too_many(count));
  out.drafts.reserve(count);
  // Needs the reserved block's address, so it comes after the reservation and before any draft is
  // written there.
  detail::advise_large_pages(out.drafts.data(), out.drafts.capacity() * sizeof(ImportItem));
  each_element(items, [&](Value item) { read_item(item, folders, out); });
  return out;
}

}  // namespace

std::expected<ReaderOutput, ImportError> parse(std::string_view bytes, std::optional<std::uint64_t> budget,
                                               const Consumed& consumed) {
  auto doc = proto::json::CompactDocument::parse(bytes);
  if (!doc) return std::unexpected(detail::invalid_json(doc.error()));
  // Once the consumed callback has run, the caller may have wiped the input, so only its length is
  // used from there on.
  const std::uint64_t size = bytes.size();
  // The document holds its own copy of every text: the items are read from
  // it alone.
  if (consumed) consumed(bytes.size());
  return read_export(doc->root(), budget.value_or(entry_budget(size)));
}

}  // namespace zelk::import::bitwarden
