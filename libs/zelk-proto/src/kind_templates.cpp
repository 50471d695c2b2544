/*
 * Describes, for each kind of secret, how its main value is labelled and which further fields go
 * with it, and checks a set of field names against that description. Shared field constants feed
 * one array per kind, and those arrays feed a table indexed by the enum value. Lookups start at
 * template_for; missing_required_fields walks the fields of the row it returns and tests each
 * required one with has_template_field. All the data is constexpr, so calls share no mutable state
 * and need no set-up.
 */
#include "zelk/proto/kind_templates.hpp"

#include <algorithm>
#include <array>

namespace zelk::proto {
namespace {

// Takes `required` but stores its inverse: leaving the argument out gives optional == true,
// passing true gives optional == false.
constexpr FieldTemplate field(std::string_view slug, std::string_view label, std::string_view key, FieldKind kind,
                              bool required = false) {
  return FieldTemplate{slug, label, key, kind, !required};
}

// Fields shared by several kinds carry the same label, key and kind everywhere.
constexpr FieldTemplate kUsername = field("username", "Username / email", "secrets.field.username", FieldKind::text);
// Same slug as kUsername, so a stored username matches either; only the flag differs, which makes
// it compulsory for logins and databases but not for plain passwords.
constexpr FieldTemplate kUsernameRequired =
    field("username", "Username / email", "secrets.field.username", FieldKind::text, true);
constexpr FieldTemplate kUrl = field("url", "Website URL", "secrets.field.url", FieldKind::url);
constexpr FieldTemplate kAccessKeyId =
    field("access_key_id", "Access key ID", "secrets.field.access_key_id", FieldKind::text);
constexpr FieldTemplate kAccountId = field("account_id", "Account ID", "secrets.field.account_id", FieldKind::text);
constexpr FieldTemplate kEndpoint = field("endpoint", "Endpoint URL", "secrets.field.endpoint", FieldKind::url);
constexpr FieldTemplate kHost = field("host", "Host", "secrets.field.host", FieldKind::text);
constexpr FieldTemplate kPassphrase =
    field("passphrase", "Passphrase", "secrets.field.passphrase", FieldKind::password);

// The array length is deduced from the entries, so a field can be added without changing a count.
constexpr std::array kLogin{
    kUsernameRequired,
    kUrl,
    field("otp", "2FA secret (TOTP)", "secrets.field.otp", FieldKind::totp),
    field("recovery_codes", "Recovery codes", "secrets.field.recovery_codes", FieldKind::note),
};
constexpr std::array kPassword{kUsername, kUrl};
constexpr std::array kApiKey{kAccessKeyId, kEndpoint, kAccountId};
constexpr std::array kToken{kUrl};
// Host is spelled out because kHost is optional and a database needs it; keep its label and key
// equal to kHost's.
constexpr std::array kDatabase{
    kUsernameRequired,
    field("host", "Host", "secrets.field.host", FieldKind::text, true),
    field("port", "Port", "secrets.field.port", FieldKind::text),
    field("database", "Database name", "secrets.field.database", FieldKind::text),
    kUrl,
};
constexpr std::array kCloud{
    field("access_key_id", "Access key ID", "secrets.field.access_key_id", FieldKind::text, true),
    field("region", "Region", "secrets.field.region", FieldKind::text),
    kAccountId,
    kEndpoint,
};
// The card number is absent here because it is the main value, labelled in the table row, so
// missing_required_fields never reports it.
constexpr std::array kCreditCard{
    field("cardholder", "Cardholder", "secrets.field.cardholder", FieldKind::text, true),
    field("cvv", "CVV", "secrets.field.cvv", FieldKind::password, true),
    field("expiration", "Expiration (MM/YY)", "secrets.field.expiration", FieldKind::date, true),
    field("pin", "PIN", "secrets.field.pin", FieldKind::password),
};
constexpr std::array kSshKey{
    field("public_key", "Public key", "secrets.field.public_key", FieldKind::text),
    kPassphrase,
    kHost,
};
constexpr std::array kWifi{
    field("ssid", "Network (SSID)", "secrets.field.ssid", FieldKind::text, true),
    field("security", "Security (WPA2…)", "secrets.field.security", FieldKind::text),
};
constexpr std::array kIdentity{
    field("email", "Email", "secrets.field.email", FieldKind::email),
    field("phone", "Phone", "secrets.field.phone", FieldKind::phone),
    field("address", "Address", "secrets.field.address", FieldKind::note),
};
constexpr std::array kCert{kPassphrase};

// Indexed by the kind's position in SecretKind.
constexpr std::array<KindTemplate, 14> kTemplates{
    KindTemplate{"API key", "secrets.add.kind.api_key", "API key / secret", "secrets.field.api_secret", false, kApiKey},
    KindTemplate{"Password", "secrets.add.kind.password", "Password", "secrets.field.password", false, kPassword},
    KindTemplate{"Token", "secrets.add.kind.token", "Token", "secrets.field.token", false, kToken},
    KindTemplate{"Env value", "secrets.add.kind.env", "Value", "secrets.field.value", false, {}},
    KindTemplate{"SSH key", "secrets.add.kind.ssh_key", "Private key", "secrets.field.private_key", true, kSshKey},
    KindTemplate{"Certificate", "secrets.add.kind.cert", "Certificate", "secrets.field.cert", true, kCert},
    KindTemplate{"Generic", "secrets.add.kind.generic", "Value", "secrets.field.value", false, {}},
    KindTemplate{"Login", "secrets.add.kind.login", "Password", "secrets.field.password", false, kLogin},
    KindTemplate{"Database", "secrets.add.kind.database", "Password", "secrets.field.password", false, kDatabase},
    KindTemplate{"Cloud credentials", "secrets.add.kind.cloud", "Secret access key", "secrets.field.secret_key", false,
                 kCloud},
    KindTemplate{"Credit card", "secrets.add.kind.credit_card", "Card number", "secrets.field.card_number", false,
                 kCreditCard},
    KindTemplate{"Identity", "secrets.add.kind.identity", "Full name", "secrets.field.full_name", false, kIdentity},
    KindTemplate{"Wi-Fi", "secrets.add.kind.wifi", "Password", "secrets.field.password", false, kWifi},
    KindTemplate{"Secure note", "secrets.add.kind.secure_note", "Note", "secrets.field.note", true, {}},
};

// Compares counts only: two swapped rows still compile, so row order must be matched to SecretKind
// by hand.
static_assert(kTemplates.size() == EnumTraits<SecretKind>::names.size(), "one template per kind");

}  // namespace

// The index is not range-checked, so `kind` must be a declared enumerator; value 0 gives the "API
// key" row.
const KindTemplate& template_for(SecretKind kind) noexcept { return kTemplates[static_cast<std::size_t>(kind)]; }

// Matches the whole slug, case included; an empty `names` gives false.
bool has_template_field(const FieldTemplate& field, std::span<const std::string> names) noexcept {
  return std::ranges::any_of(names, [&](const std::string& n) { return n == field.slug; });
}

// Returns slugs in template order. For a database with only "username" present the result is
// {"host"}, since port, database and url are optional. Kinds without fields, such as Generic, give
// an empty list, and names unknown to the template are ignored. Only names are compared, so a
// field present with an empty value is not detected here.
std::vector<std::string> missing_required_fields(SecretKind kind, std::span<const std::string> present) {
  std::vector<std::string> out;
  for (const FieldTemplate& f : template_for(kind).fields) {
    if (!f.optional && !has_template_field(f, present)) out.emplace_back(f.slug);
  }
  return out;
}

}  // namespace zelk::proto
