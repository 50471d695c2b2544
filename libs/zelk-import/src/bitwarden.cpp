#include "zelk/import/bitwarden.hpp"

#include <string>
#include <unordered_map>

#include "json_util.hpp"
#include "zelk/import/naming.hpp"
#include "zelk/vault/text.hpp"

namespace zelk::import::bitwarden {
namespace {

using detail::array;
using detail::is_text;
using detail::member;
using detail::text;
using proto::json::Value;
namespace vtext = vault::text;

// A non-negative integer, else 0.
std::uint64_t type_of(const Value* v) { return (v != nullptr && v->is_unsigned()) ? v->as_unsigned() : 0; }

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
  const std::size_t total = char_count(s);
  if (total <= n) return s;
  std::size_t p = 0;
  for (std::size_t i = 0; i < total - n; ++i) vtext::next(s, p);
  return s.substr(p);
}

// The texts of `keys` in `obj` whose trimmed form is not empty, untrimmed,
// joined by `sep`.
vault::SecretBuffer join_present(const Value* obj, std::initializer_list<std::string_view> keys,
                                 std::string_view sep) {
  vault::SecretBuffer out;
  for (std::string_view k : keys) {
    const std::string_view t = text(member(obj, k));
    if (vtext::trim(t).empty()) continue;
    if (!out.empty()) out.append(sep);
    out.append(t);
  }
  return out;
}

void login_part(Builder& b, const Value* login) {
  b.field("username", FieldKind::text, std::nullopt, text(member(login, "username")));
  b.offer_value(text(member(login, "password")));
  b.otp(text(member(login, "totp")));
  if (const auto* uris = array(member(login, "uris")))
    for (const Value& u : *uris)
      if (const Value* uri = member(&u, "uri"); is_text(uri)) b.url(uri->as_string());
}

void card_part(Builder& b, const Value* card) {
  b.offer_value(text(member(card, "number")));
  b.field("cardholder", FieldKind::text, std::nullopt, text(member(card, "cardholderName")));
  b.field("cvv", FieldKind::password, std::nullopt, text(member(card, "code")));
  const Value* month = member(card, "expMonth");
  const Value* year = member(card, "expYear");
  if (is_text(month) && is_text(year)) {
    const std::string_view m = vtext::trim(month->as_string());
    const std::string_view y = vtext::trim(year->as_string());
    std::string exp;
    const std::size_t m_chars = char_count(m);
    if (m_chars < 2) exp.append(2 - m_chars, '0');
    exp.append(m);
    exp.push_back('/');
    exp.append(last_chars(y, 2));
    b.field("expiration", FieldKind::text, std::nullopt, exp);
  }
  b.field("card_type", FieldKind::text, "Brand", text(member(card, "brand")));
}

void identity_part(Builder& b, const Value* id, std::string_view item_name) {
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
  b.offer_value(item_name);
}

void ssh_part(Builder& b, const Value* key) {
  b.offer_value(text(member(key, "privateKey")));
  b.field("public_key", FieldKind::text, std::nullopt, text(member(key, "publicKey")));
  b.field("fingerprint", FieldKind::text, "Fingerprint", text(member(key, "keyFingerprint")));
}

void custom_fields(Builder& b, const Value* fields, bool is_login) {
  const auto* list = array(fields);
  if (list == nullptr) return;
  for (const Value& f : *list) {
    if (!f.is_object()) continue;
    const std::uint64_t type = type_of(member(&f, "type"));
    if (type == 3) continue;  // linked to another field: nothing of its own
    const std::string_view name = text(member(&f, "name"));
    const std::string_view label = vtext::trim(name).empty() ? std::string_view("field") : name;
    const std::string_view value = text(member(&f, "value"));
    FieldKind kind = FieldKind::text;
    if (type == 1) {
      if (!b.has_value() && !is_login && !value.empty()) {
        b.offer_value(value);
        continue;
      }
      kind = FieldKind::password;
    }
    b.field(slugify(label), kind, label, value);
  }
}

void read_item(const Value& item, const std::unordered_map<std::string_view, std::string_view>& folders,
               ReaderOutput& out) {
  const std::string_view name = text(member(&item, "name"));
  if (const Value* deleted = member(&item, "deletedDate"); deleted != nullptr && !deleted->is_null()) {
    out.skipped.push_back(SkippedEntry{std::string(name), SkipReason::archived});
    return;
  }
  const std::uint64_t type = type_of(member(&item, "type"));
  Builder b(name, kind_of(type));
  if (const Value* folder = member(&item, "folderId"); is_text(folder)) {
    if (auto it = folders.find(folder->as_string()); it != folders.end()) b.folder(it->second);
  }
  switch (type) {
    case 1: login_part(b, member(&item, "login")); break;
    case 3: card_part(b, member(&item, "card")); break;
    case 4: identity_part(b, member(&item, "identity"), name); break;
    case 5: ssh_part(b, member(&item, "sshKey")); break;
    default: break;
  }
  custom_fields(b, member(&item, "fields"), type == 1);
  b.note(text(member(&item, "notes")));
  out.add(std::move(b));
}

}  // namespace

std::expected<ReaderOutput, ImportError> parse(std::string_view bytes) {
  auto doc = proto::json::parse_reply(bytes);
  if (!doc) return std::unexpected(detail::invalid_json(doc.error()));
  detail::WipeOnExit wipe{*doc};
  const Value& root = *doc;

  if (const Value* enc = member(&root, "encrypted"); enc != nullptr && enc->is_bool() && enc->as_bool())
    return std::unexpected(ImportError::encrypted());
  const auto* items = array(member(&root, "items"));
  if (items == nullptr) return std::unexpected(ImportError::malformed("Bitwarden export has no items"));

  std::unordered_map<std::string_view, std::string_view> folders;
  if (const auto* list = array(member(&root, "folders"))) {
    for (const Value& f : *list) {
      const Value* id = member(&f, "id");
      const Value* name = member(&f, "name");
      if (is_text(id) && is_text(name)) folders[id->as_string()] = name->as_string();
    }
  }

  ReaderOutput out;
  out.drafts.reserve(items->size());
  for (const Value& item : *items) read_item(item, folders, out);
  return out;
}

}  // namespace zelk::import::bitwarden
