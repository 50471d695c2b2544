/*
 * Holds the per-kind secret templates to rules that must be true across the whole set, and to a
 * few fixed facts. all_kinds feeds the first two tests, so a kind joins their checks once its name
 * is in EnumTraits<SecretKind>::names. template_for supplies the label keys, slugs and optional
 * flags that are compared, and missing_required_fields is then run on chosen lists of present
 * slugs. A newly required field fails the first test until its expected list is extended.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "zelk/proto/kind_templates.hpp"

namespace zelk::proto {
namespace {

using Strings = std::vector<std::string>;

// Casts each index of the names table to a SecretKind, which relies on the enumerators running
// from zero without gaps in the table's order.
std::vector<SecretKind> all_kinds() {
  std::vector<SecretKind> out;
  for (std::size_t i = 0; i < EnumTraits<SecretKind>::names.size(); ++i) out.push_back(static_cast<SecretKind>(i));
  return out;
}

TEST(KindTemplates, KeysFollowTheTagsAndSharedSlugsAgree) {
  std::map<std::string_view, FieldTemplate> by_slug;
  std::vector<std::string> required;
  for (SecretKind kind : all_kinds()) {
    const KindTemplate& t = template_for(kind);
    EXPECT_EQ(t.label_key, "secrets.add.kind." + std::string(wire_name(kind)));
    EXPECT_TRUE(t.primary_label_key.starts_with("secrets.field."));
    for (const FieldTemplate& f : t.fields) {
      EXPECT_EQ(f.label_key, "secrets.field." + std::string(f.slug));
      // emplace keeps the first field stored for a slug, so later kinds that use the slug are
      // compared with the first kind's label and field kind.
      auto [it, fresh] = by_slug.emplace(f.slug, f);
      if (!fresh) {
        EXPECT_EQ(it->second.label, f.label) << f.slug;
        EXPECT_EQ(it->second.kind, f.kind) << f.slug;
      }
      if (!f.optional) required.push_back(std::string(wire_name(kind)) + "." + std::string(f.slug));
    }
  }
  EXPECT_EQ(required, (Strings{"login.username", "database.username", "database.host", "cloud.access_key_id",
                               "credit_card.cardholder", "credit_card.cvv", "credit_card.expiration", "wifi.ssid"}));
}

TEST(KindTemplates, PrimaryValueAndFieldLists) {
  for (SecretKind kind : all_kinds()) {
    const bool multiline = kind == SecretKind::ssh_key || kind == SecretKind::cert || kind == SecretKind::secure_note;
    EXPECT_EQ(template_for(kind).primary_multiline, multiline) << wire_name(kind);
  }
  for (SecretKind kind : {SecretKind::secure_note, SecretKind::env, SecretKind::generic}) {
    EXPECT_TRUE(template_for(kind).fields.empty()) << wire_name(kind);
  }
  const KindTemplate& login = template_for(SecretKind::login);
  ASSERT_EQ(login.fields.size(), 4u);
  EXPECT_EQ(login.fields[2].slug, "otp");
  EXPECT_EQ(login.fields[2].kind, FieldKind::totp);
  EXPECT_EQ(template_for(SecretKind::cloud).primary_label, "Secret access key");
  EXPECT_EQ(template_for(SecretKind::wifi).fields[1].label, "Security (WPA2…)");
}

TEST(KindTemplates, MissingRequiredFieldsInTemplateOrder) {
  struct Case {
    SecretKind kind;
    Strings present;
    Strings missing;
  };
  // Repeating cvv counts once, and pin and unknown change nothing, so cardholder and expiration
  // remain, in template order.
  const Case cases[] = {
      {SecretKind::login, {"Username"}, {"username"}},  // compared byte for byte
      {SecretKind::login, {"username"}, {}},
      {SecretKind::database, {"username"}, {"host"}},
      {SecretKind::database, {}, {"username", "host"}},
      {SecretKind::credit_card, {}, {"cardholder", "cvv", "expiration"}},
      {SecretKind::credit_card, {"cvv", "cvv", "pin", "unknown"}, {"cardholder", "expiration"}},
      {SecretKind::password, {}, {}},
      {SecretKind::secure_note, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(missing_required_fields(c.kind, c.present), c.missing) << wire_name(c.kind);
  }
}

}  // namespace
}  // namespace zelk::proto
