/*
 * Checks the exact JSON text of the requests that an imported item produces. sample builds one
 * fixed item, one of its methods turns it into a request, and text serializes that request for a
 * given role. Key order and null members are part of the comparison, so a change in the serializer
 * also fails these tests.
 */
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "zelk/import/item.hpp"

namespace {

using namespace zelk::import;
using zelk::proto::ClientRole;
using zelk::vault::SecretBuffer;

// The title "Mail" and the name "MAIL" differ on purpose, so the output shows which one a request
// used.
ImportItem sample(bool with_notes) {
  Builder b("Mail", SecretKind::login);
  b.offer_value("pw");
  b.tag("work");
  b.tag("imported/bitwarden");
  b.field("username", FieldKind::text, std::nullopt, "me");
  b.field("pin", FieldKind::password, "PIN", "1234");
  if (with_notes) b.note("n");
  ImportItem item = zelk::import::testing::item_of(std::move(b), Format::BitwardenJson);
  item.name = "MAIL";
  return item;
}

std::string text(const zelk::proto::Method& m, ClientRole role = ClientRole::ui) {
  std::string out;
  zelk::proto::write_method(out, m, role);
  return out;
}

TEST(ImportRequests, AddAndUpdate) {
  // The name argument replaces the item's own name, while the purpose still carries the title. A
  // label is written only for the field that has one, and notes follow as a last field.
  EXPECT_EQ(text(sample(true).add_method("MAIL_2")),
            R"({"method":"add_with_fields","name":"MAIL_2","kind":"login","scope":null,)"
            R"("purpose":"Mail — imported from Bitwarden","value_b64":"cHc=","fields":[)"
            R"({"slug":"username","kind":"text","value_b64":"bWU="},)"
            R"({"slug":"pin","kind":"password","label":"PIN","value_b64":"MTIzNA=="},)"
            R"({"slug":"notes","kind":"note","value_b64":"bg=="}]})");
  // Without notes there is no notes entry (a secure note's text is its value).
  EXPECT_EQ(sample(false).field_specs().size(), 2u);
  // An update carries nothing but the new value; fields travel in requests of their own, as the
  // next test shows.
  EXPECT_EQ(text(sample(true).update_method("OTHER")), R"({"method":"update","name":"OTHER","value_b64":"cHc="})");
}

TEST(ImportRequests, SetFieldsCarryTheGivenRole) {
  const auto reqs = sample(true).set_field_methods("MAIL", ClientRole::ui);
  // Two fields plus the notes make three requests.
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& r : reqs) EXPECT_EQ(r.role, ClientRole::ui);
  EXPECT_EQ(text(reqs[0].method, reqs[0].role),
            R"({"method":"secret_set_field","name":"MAIL","field":"username","kind":"text","value_b64":"bWU=","role":"ui"})");
  EXPECT_EQ(text(reqs[1].method, reqs[1].role),
            R"({"method":"secret_set_field","name":"MAIL","field":"pin","kind":"password","label":"PIN","value_b64":"MTIzNA==","role":"ui"})");
  EXPECT_EQ(text(reqs[2].method, reqs[2].role),
            R"({"method":"secret_set_field","name":"MAIL","field":"notes","kind":"note","value_b64":"bg==","role":"ui"})");
}

TEST(ImportRequests, TagsAreMergedAndSentAsCli) {
  // The item's own tags come first and repeats are dropped, so two plus three tags leave three. No
  // role is passed in; the method picks cli itself.
  const auto r = sample(false).tag_method("MAIL", {"imported/bitwarden", "imported-2026-03-05", "imported-2026-03-05"});
  EXPECT_EQ(r.role, ClientRole::cli);
  EXPECT_EQ(text(r.method, r.role),
            R"({"method":"update_metadata","name":"MAIL","add_tags":["work","imported/bitwarden","imported-2026-03-05"],)"
            R"("remove_tags":[],"notes":null,"clear_notes":false,"env":null,"clear_env":false,"tier":null,)"
            R"("clear_tier":false,"clear_expires_at":false,"role":"cli"})");
}

}  // namespace
