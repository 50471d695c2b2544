// Item mapping cases where an entry's secret sits somewhere other than its
// main password: Wi-Fi base-station passwords, percent-encoded one-time-code
// addresses, note-only Bitwarden logins and hidden fields of secure notes.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "zip_writer.hpp"

namespace {

using namespace zelk::import;
using namespace zelk::import::testing;

ImportBatch parse_1pux(const std::string& items) {
  const std::string json =
      R"({"accounts":[{"attrs":{},"vaults":[{"attrs":{"name":"V"},"items":[)" + items + "]}]}]}";
  auto b = parse_text(make_zip({{"export.data", json, 8}}), Format::OnePux);
  EXPECT_TRUE(b) << b.error().message();
  return b ? std::move(*b) : ImportBatch{};
}

ImportBatch parse_bitwarden(const std::string& items) {
  auto b = parse_text(R"({"encrypted":false,"folders":[],"items":[)" + items + "]}", Format::BitwardenJson);
  EXPECT_TRUE(b) << b.error().message();
  return b ? std::move(*b) : ImportBatch{};
}

TEST(ItemMapping, WifiWithOnlyTheBaseStationPasswordTakesItAsItsValue) {
  const auto b = parse_1pux(
      R"({"categoryUuid":"109","overview":{"title":"Home"},"details":{"sections":[{"fields":[
           {"id":"network_name","title":"network","value":{"string":"home-net"}},
           {"id":"password","title":"base station password","value":{"concealed":"station-secret"}}]}]}},
         {"categoryUuid":"109","overview":{"title":"Office"},"details":{"sections":[{"fields":[
           {"id":"wireless_password","title":"password","value":{"concealed":"net-secret"}},
           {"id":"password","title":"base station password","value":{"concealed":"station-2"}}]}]}})");
  EXPECT_TRUE(b.skipped.empty());
  ASSERT_EQ(b.items.size(), 2u);
  EXPECT_EQ(b.items[0].kind, SecretKind::wifi);
  EXPECT_EQ(b.items[0].value, "station-secret");
  EXPECT_EQ(fields_of(b.items[0]), (Pairs{{"ssid", "home-net"}}));
  // With a network password, the base station's stays a field of its own.
  EXPECT_EQ(b.items[1].value, "net-secret");
  EXPECT_EQ(fields_of(b.items[1]), (Pairs{{"base_station_password", "station-2"}}));
}

TEST(ItemMapping, PercentEncodedOtpauthIsAOneTimeCode) {
  struct Case {
    std::string totp;
    std::string field_id;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"otpauth://totp/Site:me?secret=JBSWY3DPEHPK3PXP%3D%3D%3D%3D&issuer=Site", "otp",
       "otpauth://totp/Site:me?secret=JBSWY3DPEHPK3PXP====&issuer=Site"},
      {"otpauth://totp/x?secret=JBSW%59%33DPEHPK3PXP&issuer=A%26B", "otp",
       "otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&issuer=A%26B"},
      // Already plain: kept exactly as written.
      {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP", "otp", "otpauth://totp/x?secret=JBSWY3DPEHPK3PXP"},
      // Decoding does not make a bad secret good.
      {"otpauth://totp/x?secret=%21%21", "otp_secret", "otpauth://totp/x?secret=%21%21"},
      {"otpauth://totp/x?secret=AB%2", "otp_secret", "otpauth://totp/x?secret=AB%2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.totp);
    const auto b = parse_bitwarden(R"({"name":"Site","type":1,"login":{"password":"pw","totp":")" + c.totp + R"("}})");
    ASSERT_EQ(b.items.size(), 1u);
    const ImportField* f = field(b.items[0], c.field_id);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->value.view(), c.stored);
    EXPECT_EQ(f->kind, c.field_id == "otp" ? FieldKind::totp : FieldKind::password);
  }
}

TEST(ItemMapping, BitwardenNoteOnlyLoginIsASecureNoteAsInCsv) {
  const auto b = parse_bitwarden(
      R"({"name":"Recovery","type":1,"login":{"password":null,"username":null},"notes":"codes 1 2 3"},
         {"name":"Named","type":1,"login":{"username":"me"},"notes":"hint"},
         {"name":"Plain","type":1,"login":{"password":"pw"},"notes":"n"})");
  ASSERT_EQ(b.items.size(), 3u);
  EXPECT_EQ(b.items[0].kind, SecretKind::secure_note);
  EXPECT_EQ(b.items[0].value, "codes 1 2 3");
  EXPECT_FALSE(b.items[0].notes);
  // A username keeps it a login, as a CSV row with a username does.
  EXPECT_EQ(b.items[1].kind, SecretKind::login);
  EXPECT_EQ(b.items[2].kind, SecretKind::login);
  EXPECT_EQ(b.items[2].value, "pw");

  const std::string csv = "name,url,username,password,note\nRecovery,,,,codes 1 2 3\n";
  auto from_csv = parse_text(csv, Format::BrowserCsv);
  ASSERT_TRUE(from_csv);
  EXPECT_EQ(from_csv->items[0].kind, b.items[0].kind);
  EXPECT_EQ(from_csv->items[0].value, b.items[0].value);
}

TEST(ItemMapping, SecureNoteKeepsItsHiddenFieldsLabelled) {
  const auto bw = parse_bitwarden(
      R"({"name":"Server","type":2,"notes":"rack 4","fields":[{"type":1,"name":"Root password","value":"r00t"}]},
         {"name":"Bare","type":2,"notes":"","fields":[{"type":1,"name":"PIN","value":"1234"}]},
         {"name":"Gen","type":9,"fields":[{"type":1,"name":"Key","value":"k"}]})");
  ASSERT_EQ(bw.items.size(), 3u);
  EXPECT_EQ(bw.items[0].value, "rack 4");
  ASSERT_NE(field(bw.items[0], "root_password"), nullptr);
  EXPECT_EQ(field(bw.items[0], "root_password")->label, "Root password");
  EXPECT_EQ(field(bw.items[0], "root_password")->value, "r00t");
  // Without note text the hidden field is also the value; its label stays.
  EXPECT_EQ(bw.items[1].value, "1234");
  ASSERT_NE(field(bw.items[1], "pin"), nullptr);
  EXPECT_EQ(field(bw.items[1], "pin")->label, "PIN");
  // Other kinds still take a first hidden field as their value.
  EXPECT_EQ(bw.items[2].value, "k");
  EXPECT_TRUE(bw.items[2].fields.empty());

  const auto op = parse_1pux(
      R"({"categoryUuid":"003","overview":{"title":"Safe"},"details":{"notesPlain":"combination",
           "sections":[{"fields":[{"id":"abc","title":"Safe code","value":{"concealed":"4-8-15"}}]}]}},
         {"categoryUuid":"003","overview":{"title":"Bare"},"details":{
           "sections":[{"fields":[{"id":"abc","title":"Code","value":{"concealed":"16-23"}}]}]}})");
  ASSERT_EQ(op.items.size(), 2u);
  EXPECT_EQ(op.items[0].value, "combination");
  ASSERT_NE(field(op.items[0], "safe_code"), nullptr);
  EXPECT_EQ(field(op.items[0], "safe_code")->label, "Safe code");
  EXPECT_EQ(op.items[1].value, "16-23");
  ASSERT_NE(field(op.items[1], "code"), nullptr);
  EXPECT_EQ(field(op.items[1], "code")->label, "Code");
}

}  // namespace
