/*
 * Turns the JSON document of an export archive into import items. parse() unpacks the export.data
 * member and hands its text to parse_document(), which walks accounts, vaults and items and calls
 * read_item() once per item object. read_item() drives one Builder through the title, folder,
 * tags, URLs, login fields, section fields and note, then adds it to the shared ReaderOutput or
 * records a skip. For section fields, collect() decides the shape of a value from its JSON key,
 * while role() decides its place from the category and field id. The order of the offer_value()
 * calls matters, since later steps ask has_value().
 */
#include "zelk/import/onepux.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "json_util.hpp"
#include "zelk/import/naming.hpp"
#include "zelk/import/zipread.hpp"
#include "zelk/vault/text.hpp"

namespace zelk::import::onepux {
namespace {

using detail::elements;
using detail::is_text;
using detail::member;
using detail::text;
using detail::Value;
namespace vtext = vault::text;

// Matches the category code exactly and sends unlisted codes to generic. That includes "100",
// although role() has a table of field ids for it. "110" and "111" become logins here but keep
// their own tables in role(), so the category string must stay at hand after this mapping.
SecretKind kind_of(std::string_view category) {
  if (category == "001" || category == "110" || category == "111") return SecretKind::login;
  if (category == "002") return SecretKind::credit_card;
  if (category == "003") return SecretKind::secure_note;
  if (category == "004") return SecretKind::identity;
  if (category == "005") return SecretKind::password;
  if (category == "102") return SecretKind::database;
  if (category == "109") return SecretKind::wifi;
  if (category == "112") return SecretKind::api_key;
  if (category == "114") return SecretKind::ssh_key;
  return SecretKind::generic;
}

// Narrows either integer form of a JSON number to a signed 64-bit one. An unsigned number above
// INT64_MAX gives none rather than wrapping to a negative, and so does a value that is not an
// integer.
std::optional<std::int64_t> integer(Value v) {
  if (v.is_unsigned()) {
    if (v.as_unsigned() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v.as_unsigned());
  }
  if (v.is_negative()) return v.as_negative();
  return std::nullopt;
}

// Seconds since 1970 as the UTC calendar date, for years -9999 to 9999.
std::optional<std::string> date_text(Value v) {
  auto secs = integer(v);
  // Outside about +-12,000 years the date cannot be in range; keep chrono's
  // arithmetic away from overflow.
  constexpr std::int64_t kBound = 400'000'000'000;
  if (!secs || *secs > kBound || *secs < -kBound) return std::nullopt;
  // C++ division rounds toward zero, so a time before 1970 that is not a whole number of days
  // needs one day less. For -1 the quotient is 0 and the remainder -1, which gives day -1,
  // 1969-12-31; without the step it would come out as 1970-01-01.
  std::int64_t d = *secs / 86400;
  if (*secs % 86400 < 0) --d;
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{d}}};
  const int y = static_cast<int>(ymd.year());
  if (y < -9999 || y > 9999) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", y, static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// year * 100 + month, at least six digits, month 1-12: "MM/YY".
std::optional<std::string> month_year_text(Value v) {
  if (!v.is_unsigned()) return std::nullopt;
  const std::uint64_t n = v.as_unsigned();
  if (n < 100000) return std::nullopt;
  // The last two digits are the month and the rest is the year: 202507 gives month 7 and year
  // 2025, written "07/25". 202513 gives month 13 and is refused.
  const std::uint64_t month = n % 100;
  const std::uint64_t year = n / 100;
  if (month < 1 || month > 12) return std::nullopt;
  return fmt::format("{:02}/{:02}", month, year % 100);
}

// The section field's value, read by the first key of its object in byte order.
std::optional<Val> collect(Value value) {
  if (!value.is_object()) return std::nullopt;
  std::optional<std::string_view> first;
  Value v;
  // Picking the smallest key makes the choice independent of the order in the file: an object with
  // "url" and then "string" is read as "string". The strict comparison keeps the earlier of two
  // equal keys.
  value.each_member([&](std::string_view k, Value e) {
    if (!first || k < *first) {
      first = k;
      v = e;
    }
  });
  if (!first) return std::nullopt;
  const std::string_view key = *first;

  Val out;
  // Fills and moves out the shared result, so it may run at most once per call; each use below
  // returns at once. A value that is not a string gives none, and the caller then drops the field.
  auto string_as = [&](Val::Kind kind) -> std::optional<Val> {
    if (!v.is_string()) return std::nullopt;
    out.kind = kind;
    out.text.assign(v.as_string());
    return std::move(out);
  };
  if (key == "string" || key == "gender" || key == "menu" || key == "phone" || key == "creditCardType")
    return string_as(Val::Kind::text);
  // An email comes either as a plain string or as an object with the address under
  // "email_address"; both end up as text.
  if (key == "email") {
    if (v.is_string()) return string_as(Val::Kind::text);
    const Value addr = member(v, "email_address");
    if (!is_text(addr)) return std::nullopt;
    out.kind = Val::Kind::text;
    out.text.assign(addr.as_string());
    return out;
  }
  if (key == "date" || key == "monthYear") {
    auto t = key == "date" ? date_text(v) : month_year_text(v);
    if (!t) return std::nullopt;
    out.kind = Val::Kind::text;
    out.text.assign(*t);
    return out;
  }
  if (key == "concealed" || key == "creditCardNumber") return string_as(Val::Kind::concealed);
  if (key == "totp") return string_as(Val::Kind::otp);
  if (key == "url") return string_as(Val::Kind::url);
  if (key == "address") {
    if (!v.is_object()) return std::nullopt;
    out.kind = Val::Kind::address;
    // Joins the parts in this fixed order, whatever their order in the object. Blank parts are
    // passed over, so street "1 Main St", an empty city and country "US" give "1 Main St, US" with
    // no doubled comma. With no usable part the text stays empty, and read_item() drops the field.
    for (std::string_view part : {"street", "city", "state", "zip", "country"}) {
      const std::string_view t = text(member(v, part));
      if (vtext::trim(t).empty()) continue;
      if (!out.text.empty()) out.text.append(", ");
      out.text.append(t);
    }
    return out;
  }
  // The private key is required and becomes the text. The public key travels beside it in its own
  // member, because read_item() stores the two in different places.
  if (key == "sshKey") {
    const Value priv = member(v, "privateKey");
    if (!is_text(priv)) return std::nullopt;
    out.kind = Val::Kind::ssh_key;
    out.text.assign(priv.as_string());
    out.public_key.assign(text(member(member(v, "metadata"), "publicKey")));
    return out;
  }
  return std::nullopt;
}

// Maps a value's shape to the kind of the stored field. One-time codes and SSH keys would fall to
// text here, but read_item() deals with both before it asks.
FieldKind field_kind(Val::Kind k) {
  switch (k) {
    case Val::Kind::concealed: return FieldKind::password;
    case Val::Kind::url: return FieldKind::url;
    case Val::Kind::address: return FieldKind::note;
    default: return FieldKind::text;
  }
}

// A section field that has passed collect(). The id and title are views of the parsed document, so
// an entry must not outlive it; the value is held by the entry itself.
struct SectionField {
  std::string_view id;
  std::string_view title;
  Val val;
};

// Reads one item in two passes over its section fields: the first finds the main secret, the
// second places everything else. The skip checks come before the Builder is made, so a skipped
// item leaves only its title and a reason in the output.
void read_item(Value item, std::string_view vault_name, bool has_vault_name, ReaderOutput& out) {
  const Value overview = member(item, "overview");
  const Value details = member(item, "details");
  const std::string_view title = text(member(overview, "title"));

  const std::string_view state = text(member(item, "state"));
  if (state == "deleted" || state == "trashed" || state == "archived") {
    out.skip(title, SkipReason::archived);
    return;
  }
  const std::string_view category = text(member(item, "categoryUuid"));
  // This category is reported as unsupported here and so never reaches kind_of(), which would
  // otherwise turn it into a generic secret.
  if (category == "006") {
    out.skip(title, SkipReason::unsupported);
    return;
  }
  const SecretKind kind = kind_of(category);
  Builder b(title, kind);
  if (has_vault_name) b.folder(vault_name);
  // A favourite carries its place in the favourites list; others 0.
  if (const Value fav = member(item, "favIndex"); fav.is_unsigned() && fav.as_unsigned() > 0) b.mark_favorite();

  for (Value t : elements(member(overview, "tags")))
    if (t.is_string()) b.tag(t.as_string());

  b.url(text(member(overview, "url")));
  for (Value u : elements(member(overview, "urls"))) b.url(text(member(u, "url")));

  {
    for (Value f : elements(member(details, "loginFields"))) {
      const std::string_view designation = text(member(f, "designation"));
      const std::string_view value = text(member(f, "value"));
      if (designation == "username") {
        b.field("username", FieldKind::text, std::nullopt, value);
      } else if (designation == "password") {
        b.offer_value(value);
      } else {
        // A field without a name is labelled "field", so that the slug is never made from an empty
        // name. Type "P" gives a password field, "U" a URL field, and other types plain text.
        const std::string_view name = text(member(f, "name"));
        const std::string_view label = name.empty() ? std::string_view("field") : name;
        const std::string_view type = text(member(f, "fieldType"));
        const FieldKind fk = type == "P" ? FieldKind::password : type == "U" ? FieldKind::url : FieldKind::text;
        b.field(slugify(label), fk, label, value);
      }
    }
  }

  // Offered after the login fields and before the sections, so a password given directly in the
  // details comes ahead of those found in section fields.
  b.offer_value(text(member(details, "password")));

  // Collected once so that both passes below see the same fields in document order. Unreadable and
  // empty values are dropped here, which lets the passes rely on a non-empty text.
  std::vector<SectionField> collected;
  {
    for (Value s : elements(member(details, "sections"))) {
      for (Value f : elements(member(s, "fields"))) {
        auto val = collect(member(f, "value"));
        if (!val || val->text.empty()) continue;
        collected.push_back(SectionField{text(member(f, "id")), text(member(f, "title")), std::move(*val)});
      }
    }
  }

  // The designated secret has to be offered before the second pass, whose has_value() tests would
  // otherwise depend on field order. In category "109", a "password" field listed ahead of
  // "wireless_password" would be taken as the main value although the real one follows.
  for (const auto& f : collected) {
    if (role(category, f.id).kind == Role::Kind::value) {
      b.offer_value(f.val.text.view());
      break;
    }
  }

  // Views into the buffers held by `collected`, which must not change until the identity name has
  // been put together below.
  std::optional<std::string_view> first_name;
  std::optional<std::string_view> last_name;
  for (const auto& f : collected) {
    const Role r = role(category, f.id);
    // Fields with the value role belong to the first pass; placing them again would store the
    // secret a second time as an ordinary field.
    if (r.kind == Role::Kind::value) continue;
    const std::string_view label = f.title.empty() ? f.id : f.title;
    const std::string_view t = f.val.text.view();
    // One-time codes and SSH keys are placed by their shape, whatever role their id has, so these
    // checks stand before the switch on the role.
    if (f.val.kind == Val::Kind::otp) {
      b.otp(t);
      continue;
    }
    if (f.val.kind == Val::Kind::ssh_key) {
      b.offer_value(t);
      b.field("public_key", FieldKind::text, std::nullopt, f.val.public_key.view());
      continue;
    }
    switch (r.kind) {
      case Role::Kind::named:
        // A Wi-Fi entry without a network password may hold its only secret
        // in a concealed field of its own (the base station's password): that
        // is then its value, not a field beside an empty one.
        if (kind == SecretKind::wifi && f.val.kind == Val::Kind::concealed && !b.has_value()) {
          b.offer_value(t);
        } else {
          b.field(r.name, field_kind(f.val.kind), label, t);
        }
        break;
      case Role::Kind::url: b.url(t); break;
      case Role::Kind::first_name: first_name = t; break;
      case Role::Kind::last_name: last_name = t; break;
      // Fields that role() does not know. In a generic item with no value yet, the first concealed
      // field is offered as the value and a later one becomes a labelled field. Logins and
      // identities keep such fields labelled, so an unrelated hidden field is not mistaken for
      // their main secret.
      default:
        // A secure note keeps its concealed fields as labelled fields: its
        // value is its note text (or, without one, the first of them).
        if (f.val.kind == Val::Kind::concealed && !b.has_value() && kind != SecretKind::login &&
            kind != SecretKind::identity && kind != SecretKind::secure_note) {
          b.offer_value(t);
        } else if (f.val.kind == Val::Kind::url) {
          b.url(t);
        } else {
          b.field(slugify(label), field_kind(f.val.kind), label, t);
        }
        break;
    }
  }

  // An identity without a secret uses its name as its value. The space goes in only when a first
  // name is already there, so a lone last name has no leading blank. The title is offered last,
  // for an identity with neither name.
  if (kind == SecretKind::identity && !b.has_value()) {
    vault::SecretBuffer full;
    if (first_name) full.append(*first_name);
    if (last_name) {
      if (!full.empty()) full.push_back(' ');
      full.append(*last_name);
    }
    b.offer_value(full.view());
    b.offer_value(title);
  }

  b.note(text(member(details, "notesPlain")));
  // Has to follow both the note and the section fields, as it picks from what the Builder has
  // gathered by then.
  if (kind == SecretKind::secure_note) b.offer_first_hidden_value();
  // The Builder is moved away here, so nothing may be set on it afterwards.
  out.add(std::move(b));
}

}  // namespace

// Says what a section field is for, from the category and the field id together. The same id can
// differ by category: "password" is the main value in "102" and "110" but a named field in "109".
// The names are views of string literals, so a Role stays valid after the call. An unknown pair
// gives `other`, which read_item() places by the value's shape.
Role role(std::string_view c, std::string_view id) noexcept {
  using K = Role::Kind;
  auto named = [](std::string_view n) { return Role{K::named, n}; };
  if (c == "002") {
    if (id == "ccnum") return {K::value, {}};
    if (id == "cvv" || id == "pin") return named(id == "cvv" ? "cvv" : "pin");
    if (id == "type") return named("card_type");
    if (id == "expiry") return named("expiration");
    if (id == "cardholder") return named("cardholder");
  } else if (c == "004") {
    if (id == "firstname") return {K::first_name, {}};
    if (id == "lastname") return {K::last_name, {}};
    if (id == "email") return named("email");
    if (id == "address") return named("address");
    // Several phone ids share one field name; the title each field carries in the export still
    // tells them apart as its label.
    if (id == "defphone" || id == "busphone" || id == "cellphone" || id == "homephone") return named("phone");
  } else if (c == "100") {
    if (id == "reg_code") return {K::value, {}};
    if (id == "reg_email") return named("email");
  } else if (c == "102") {
    if (id == "hostname") return named("host");
    if (id == "port") return named("port");
    if (id == "database") return named("database");
    if (id == "username") return named("username");
    if (id == "password") return {K::value, {}};
  } else if (c == "109") {
    if (id == "wireless_password") return {K::value, {}};
    if (id == "network_name") return named("ssid");
    if (id == "wireless_security") return named("security");
    if (id == "password") return named("base_station_password");
  } else if (c == "110") {
    if (id == "url") return {K::url, {}};
    if (id == "username") return named("username");
    if (id == "password") return {K::value, {}};
  } else if (c == "111") {
    if (id == "pop_password") return {K::value, {}};
    if (id == "pop_username") return named("username");
    if (id == "pop_server") return named("host");
    if (id == "pop_port") return named("port");
  } else if (c == "112") {
    if (id == "credential") return {K::value, {}};
    if (id == "username") return named("username");
    if (id == "hostname") return named("host");
  }
  return {K::other, {}};
}

// Only broken JSON or a missing accounts array is an error. An empty accounts array gives an empty
// result, and an account without vaults or a vault without items adds nothing.
std::expected<ReaderOutput, ImportError> parse_document(std::string_view json, std::optional<std::uint64_t> budget) {
  auto doc = proto::json::CompactDocument::parse(json);
  if (!doc) return std::unexpected(detail::invalid_json(doc.error()));

  const Value accounts = member(doc->root(), "accounts");
  if (!accounts.is_array()) return std::unexpected(ImportError::malformed("export.data has no accounts"));

  ReaderOutput out;
  // The caller's budget wins; without one it is derived from the length of the JSON text.
  out.budget = budget.value_or(entry_budget(json.size()));
  for (Value account : elements(accounts)) {
    for (Value v : elements(member(account, "vaults"))) {
      const Value name = member(member(v, "attrs"), "name");
      for (Value item : elements(member(v, "items"))) {
        if (!item.is_object()) continue;
        // The flag is passed beside the name because a missing vault name reads as text too; only
        // a real name sets a folder.
        read_item(item, text(name), is_text(name), out);
      }
    }
  }
  return out;
}

// Unpacks just the one member it needs. A small archive may hold a much larger document, and a big
// archive may hold mostly other members, so the default budget takes the larger of the two sizes.
std::expected<ReaderOutput, ImportError> parse(std::span<const std::uint8_t> bytes,
                                               std::optional<std::uint64_t> budget) {
  auto member = zipread::read_member(bytes, "export.data");
  if (!member) return std::unexpected(member.error());
  // The budget follows what is parsed: the archive or its document, whichever is larger.
  return parse_document(member->view(), budget.value_or(entry_budget(std::max<std::uint64_t>(bytes.size(), member->size()))));
}

}  // namespace zelk::import::onepux
