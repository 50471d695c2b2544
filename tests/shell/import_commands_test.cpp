// The import commands through the real command table against the stateful
// stand-in daemon: previews of every export format (which never carry a
// value), commits of a plan, the inputs that are refused, and the shredding
// of the export file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/dispatch.hpp"
#include "import/import.hpp"
#include "support.hpp"
#include "zelk/import/import.hpp"
#include "zelk/import/naming.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/testing/scoped_env.hpp"
#include "zelk/testing/standin.hpp"
#include "zip_writer.hpp"

namespace orvanta::bridge {
namespace {

namespace fs = std::filesystem;
namespace proto = zelk::proto;
using platform::AnswerKind;
using zelk::testing::StandinDaemon;
using zelk::testing::StandinSecret;

// Secret values every fixture uses, so that a test can look for them.
const std::vector<std::string> kValues = {"gh-pass-1", "mail-pass-2", "JBSWY3DPEHPK3PXP", "note body 3"};

// The fixtures: one export per format with the same three entries (a login
// with username, one-time code and site, a second login, a secure note) and
// one that cannot be imported.
std::string bitwarden_json() {
  return R"({"encrypted":false,"folders":[{"id":"f1","name":"Work"}],"items":[
    {"name":"GitHub","type":1,"folderId":"f1","favorite":true,"login":{"username":"me","password":"gh-pass-1","totp":"JBSWY3DPEHPK3PXP","uris":[{"uri":"https://github.com"}]}},
    {"name":"Mail","type":1,"login":{"username":"me@mail","password":"mail-pass-2"}},
    {"name":"Note","type":2,"notes":"note body 3"},
    {"name":"Gone","type":1,"deletedDate":"2024-01-01T00:00:00Z","login":{"password":"x"}}]})";
}
std::string onepassword_csv() {
  return "Title,Website,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes\n"
         "GitHub,https://github.com,me,gh-pass-1,JBSWY3DPEHPK3PXP,true,false,Work,\n"
         "Mail,,me@mail,mail-pass-2,,false,false,,\n"
         "Note,,,,,false,false,,note body 3\n"
         "Gone,,,x,,false,true,,\n";
}
std::string bitwarden_csv() {
  return "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
         "Work,1,login,GitHub,,,0,https://github.com,me,gh-pass-1,JBSWY3DPEHPK3PXP\n"
         ",,login,Mail,,,0,,me@mail,mail-pass-2,\n"
         ",,note,Note,note body 3,,0,,,,\n"
         ",,login,Gone,,,0,,,,\n";
}
std::string browser_csv() {
  return "name,url,username,password,note\n"
         "GitHub,https://github.com,me,gh-pass-1,\n"
         "Mail,,me@mail,mail-pass-2,\n"
         "Note,,,,note body 3\n"
         "Gone,,,,\n";
}
std::string onepux() {
  const std::string data = R"({"accounts":[{"attrs":{},"vaults":[{"attrs":{"name":"Work"},"items":[
    {"categoryUuid":"001","favIndex":1,"overview":{"title":"GitHub","url":"https://github.com"},"details":{"loginFields":[
      {"value":"me","designation":"username"},{"value":"gh-pass-1","designation":"password"}],
      "sections":[{"fields":[{"id":"otp","title":"one-time","value":{"totp":"JBSWY3DPEHPK3PXP"}}]}]}},
    {"categoryUuid":"001","overview":{"title":"Mail"},"details":{"loginFields":[
      {"value":"me@mail","designation":"username"},{"value":"mail-pass-2","designation":"password"}]}},
    {"categoryUuid":"003","overview":{"title":"Note"},"details":{"notesPlain":"note body 3"}},
    {"categoryUuid":"006","overview":{"title":"Gone"},"details":{}}]}]}]})";
  return zelk::import::testing::make_zip({{"export.data", data, 8}});
}

struct Answer {
  AnswerKind kind;
  std::string body;
  proto::json::Value json;  // null for a text answer
};

Answer call(std::string_view command, const std::string& args) {
  auto a = invoke_headless(command, args);
  proto::json::Value v;
  if (a.kind != AnswerKind::text) {
    auto parsed = proto::json::parse_reply(a.body);
    EXPECT_TRUE(parsed.has_value()) << a.body;
    if (parsed) v = std::move(*parsed);
  }
  return {a.kind, std::move(a.body), std::move(v)};
}

std::string quoted(const std::string& s) {
  std::string out;
  proto::json::write_string(out, s);
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

import::Seen seen_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  import::Seen s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  return s;
}

std::string text_of(const proto::json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string("<none>");
}

class ImportCommands : public ::testing::Test {
 protected:
  testing::TempHome home;
  StandinDaemon daemon;
  zelk::testing::ScopedEnv socket{"ZELK_SOCKET", daemon.socket_path().c_str()};
  fs::path dir = home.path() / "exports";

  void SetUp() override { fs::create_directories(dir); }

  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
  }
  Answer preview(const fs::path& p, std::string format = "null") {
    return call("import_preview", R"({"path":)" + quoted(p.string()) + R"(,"format":)" + format + "}");
  }
  Answer commit(const fs::path& p, const std::string& format, std::size_t count, const std::string& plan) {
    return call("import_commit", R"({"path":)" + quoted(p.string()) + R"(,"format":)" + quoted(format) +
                                     R"(,"expectedCount":)" + std::to_string(count) + R"(,"plan":)" + plan + "}");
  }
  Answer shred(const fs::path& p) { return call("import_shred_file", R"({"path":)" + quoted(p.string()) + "}"); }

  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& r : daemon.requests()) out.push_back(r.method);
    return out;
  }
  std::size_t changes() const {
    std::size_t n = 0;
    for (const auto& m : methods())
      if (m != "list" && m != "list_deleted") ++n;
    return n;
  }
};

std::string plan_all(std::size_t n, std::string_view action = "add") {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += "{\"index\":" + std::to_string(i) + ",\"action\":\"" + std::string(action) + "\"}";
  }
  return out + "]";
}

TEST_F(ImportCommands, EveryFormatPreviewsWithoutValuesAndCommits) {
  struct Case {
    std::string file, bytes, format, source;
  };
  const std::vector<Case> cases = {
      {"export.1pux", onepux(), "1pux", "1password"},
      {"1p.csv", onepassword_csv(), "1password_csv", "1password"},
      {"bw.json", bitwarden_json(), "bitwarden_json", "bitwarden"},
      {"bw.csv", bitwarden_csv(), "bitwarden_csv", "bitwarden"},
      {"chrome.csv", browser_csv(), "chrome_csv", "browser"},
  };
  const std::string day = zelk::import::today_utc();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    StandinDaemon fresh;
    zelk::testing::ScopedEnv env("ZELK_SOCKET", fresh.socket_path().c_str());
    const fs::path p = write(c.file, c.bytes);

    const Answer pv = preview(p);
    ASSERT_EQ(pv.kind, AnswerKind::ok) << pv.body;
    for (const auto& v : kValues) EXPECT_EQ(pv.body.find(v), std::string::npos) << "value in preview: " << v;
    EXPECT_EQ(text_of(pv.json, "format_detected"), c.format);
    EXPECT_EQ(text_of(pv.json, "source"), c.source);
    EXPECT_EQ(text_of(pv.json, "import_tag"), "imported-" + day);
    const auto& items = pv.json.find("items")->as_array();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(text_of(items[0], "name"), "GITHUB");
    EXPECT_EQ(text_of(items[0], "kind"), "login");
    EXPECT_EQ(text_of(items[0], "conflict"), "none");
    EXPECT_EQ(text_of(items[2], "kind"), "secure_note");
    const auto& skipped = pv.json.find("skipped")->as_array();
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(text_of(skipped[0], "title"), "Gone");
    // The room the engine counts for each item's preview (its entry budget
    // and the answer's reservation) holds what was written.
    auto batch = zelk::import::parse_path(p);
    ASSERT_TRUE(batch);
    std::uint64_t room = 0;
    for (const auto& item : batch->items) room += zelk::import::preview_room(item);
    const std::size_t from = pv.body.find(R"("items":[)") + 9, to = pv.body.find(R"(],"skipped":)");
    EXPECT_LE(to - from, room);

    const Answer done = commit(p, c.format, 3, plan_all(3));
    ASSERT_EQ(done.kind, AnswerKind::ok) << done.body;
    EXPECT_EQ(done.body, R"({"added":3,"updated":0,"skipped":0,"failed":[],"tag":"imported-)" + day + R"("})");
    const auto gh = fresh.secret("GITHUB");
    ASSERT_TRUE(gh);
    EXPECT_EQ(gh->value, "gh-pass-1");
    EXPECT_EQ(gh->meta.kind, proto::SecretKind::login);
    bool has_otp = false, has_user = false;
    for (const auto& f : gh->fields) {
      if (f.name == "otp" && f.kind == proto::FieldKind::totp && f.value == "JBSWY3DPEHPK3PXP") has_otp = true;
      if (f.name == "username" && f.value == "me") has_user = true;
    }
    EXPECT_TRUE(has_user);
    EXPECT_EQ(has_otp, c.format != "chrome_csv");
    const std::vector<std::string> tags = gh->meta.tags;
    EXPECT_NE(std::find(tags.begin(), tags.end(), "imported/" + c.source), tags.end());
    EXPECT_NE(std::find(tags.begin(), tags.end(), "imported-" + day), tags.end());
    // The folder (vault) is a tag, and the favourite is pinned; a browser
    // export has neither.
    const bool browser = c.format == "chrome_csv";
    EXPECT_EQ(std::find(tags.begin(), tags.end(), "work") != tags.end(), !browser);
    EXPECT_EQ(gh->meta.pinned, !browser);
    EXPECT_FALSE(fresh.secret("MAIL")->meta.pinned);
    ASSERT_TRUE(fresh.secret("NOTE"));
    EXPECT_EQ(fresh.secret("NOTE")->value, "note body 3");
    EXPECT_EQ(fresh.secret("MAIL")->value, "mail-pass-2");
  }
}

// A 1Password bank account holds no concealed value: it is imported with its
// numbers readable, not skipped.
TEST_F(ImportCommands, BankAccountIsImportedWithItsNumbers) {
  const std::string data = R"({"accounts":[{"vaults":[{"attrs":{"name":"Personal"},"items":[
    {"categoryUuid":"101","overview":{"title":"Savings"},"details":{"sections":[{"fields":[
      {"id":"bankName","title":"bank name","value":{"string":"First Bank"}},
      {"id":"owner","title":"name on account","value":{"string":"Ada"}},
      {"id":"routingNo","title":"routing number","value":{"string":"021000021"}},
      {"id":"accountNo","title":"account number","value":{"string":"12345678"}}]}]}}]}]}]})";
  const fs::path p = write("bank.1pux", zelk::import::testing::make_zip({{"export.data", data, 8}}));
  const Answer pv = preview(p);
  ASSERT_EQ(pv.kind, AnswerKind::ok) << pv.body;
  EXPECT_EQ(pv.body.find("12345678"), std::string::npos);
  ASSERT_EQ(pv.json.find("items")->as_array().size(), 1u);
  EXPECT_TRUE(pv.json.find("skipped")->as_array().empty());

  const Answer done = commit(p, "1pux", 1, plan_all(1));
  ASSERT_EQ(done.kind, AnswerKind::ok) << done.body;
  const auto bank = daemon.secret("SAVINGS");
  ASSERT_TRUE(bank);
  EXPECT_EQ(bank->meta.kind, proto::SecretKind::secure_note);
  EXPECT_EQ(bank->value,
            "bank name: First Bank\nname on account: Ada\nrouting number: 021000021\naccount number: 12345678");
  bool account_field = false;
  for (const auto& f : bank->fields)
    if (f.name == "account_number" && f.value == "12345678") account_field = true;
  EXPECT_TRUE(account_field);
  EXPECT_NE(std::find(bank->meta.tags.begin(), bank->meta.tags.end(), "personal"), bank->meta.tags.end());
}

TEST_F(ImportCommands, PreviewShowsAddressesWithoutTheirUserInformation) {
  const fs::path p = write("router.csv",
                           "name,url,username,password,note\n"
                           "Router,https://admin:hunter2@router.local:8443/setup?x=1,admin,pw-router,\n"
                           "Mail,mail.example@x,me,pw-mail,\n");
  const Answer pv = preview(p);
  ASSERT_EQ(pv.kind, AnswerKind::ok) << pv.body;
  EXPECT_EQ(pv.body.find("hunter2"), std::string::npos);
  const auto& items = pv.json.find("items")->as_array();
  std::string urls;
  proto::json::write_value(urls, *items[0].find("urls"));
  EXPECT_EQ(urls, R"(["https://router.local:8443/setup?x=1"])");
  // The secret itself keeps the address as it was exported.
  ASSERT_EQ(commit(p, "chrome_csv", 2, plan_all(2)).kind, AnswerKind::ok);
  bool kept = false;
  const auto router = daemon.secret("ROUTER");
  ASSERT_TRUE(router);
  for (const auto& f : router->fields)
    if (f.name == "url" && f.value == "https://admin:hunter2@router.local:8443/setup?x=1") kept = true;
  EXPECT_TRUE(kept);
}

TEST_F(ImportCommands, ConflictsAndEveryKindOfPlanRow) {
  daemon.seed_secret(zelk::testing::make_secret("GITHUB", proto::SecretKind::login, "old"));
  auto trashed = zelk::testing::make_secret("NOTE", proto::SecretKind::secure_note, "old note");
  trashed.meta.deleted_at = "2026-01-03T00:00:00Z";
  daemon.seed_secret(std::move(trashed));
  const fs::path p = write("bw.json", bitwarden_json());

  const Answer pv = preview(p);
  ASSERT_EQ(pv.kind, AnswerKind::ok) << pv.body;
  const auto& items = pv.json.find("items")->as_array();
  EXPECT_EQ(text_of(items[0], "conflict"), "exists");
  EXPECT_EQ(text_of(items[1], "conflict"), "none");
  EXPECT_EQ(text_of(items[2], "conflict"), "trashed");
  std::string counts;
  proto::json::write_value(counts, *pv.json.find("counts"));
  EXPECT_EQ(counts, R"({"total":3,"conflicts":2,"unsupported":1,"by_kind":{"login":2,"secure_note":1}})");

  const std::string plan = R"([
      {"index":0,"action":"update"},
      [1,"add"," MAIL_WORK ","space-1"],
      {"index":1,"action":"skip"},
      {"index":2,"action":"add","name_override":"MAIL_WORK"},
      {"index":7,"action":"add"},
      [2,"add"]])";
  const Answer done = commit(p, "bitwarden_json", 3, plan);
  ASSERT_EQ(done.kind, AnswerKind::ok) << done.body;
  EXPECT_EQ(done.body, R"({"added":1,"updated":1,"skipped":0,"failed":[)"
                       R"({"name":"MAIL","code":"duplicate_row"},)"
                       R"({"name":"MAIL_WORK","code":"duplicate_name"},)"
                       R"({"name":"#7","code":"bad_index"},)"
                       R"({"name":"NOTE","code":"duplicate_row"},)"
                       R"({"name":"MAIL_WORK","code":"space_failed"}],"tag":"imported-)" +
                           zelk::import::today_utc() + R"("})");
  EXPECT_EQ(daemon.secret("GITHUB")->value, "gh-pass-1");
  EXPECT_EQ(daemon.secret("MAIL_WORK")->value, "mail-pass-2");
  std::string space_request;
  for (const auto& r : daemon.requests())
    if (r.method == "space_update") space_request = r.method_json;
  EXPECT_NE(space_request.find(R"("add_include":["MAIL_WORK"])"), std::string::npos) << space_request;
}

// The rows layout holds, per item and in order, what the items layout says
// of its name, title, kind, fields, folder and conflict, as one text of
// tab-separated rows, each kind and list of fields once in the shapes text;
// the rest of the answer is the same.
TEST_F(ImportCommands, RowsLayoutHoldsWhatTheReviewShows) {
  daemon.seed_secret(zelk::testing::make_secret("GITHUB", proto::SecretKind::login, "old"));
  const fs::path files[] = {write("bw.json", bitwarden_json()),
                            write("browser.csv", "name,url,username,password,note\n"
                                                 "Site \"A\\\",https://a.example,ana,pa,\n"
                                                 "Wiki,https://w.example,,,only a note\n"
                                                 "Mail,https://m.example,bo,pb,\n"),
                            write("fields.csv", "name,password,fields\nBank,p,\"PIN: 1234\nBranch: North\"\n")};
  for (const fs::path& p : files) {
    const Answer items = preview(p);
    const Answer rows = call("import_preview", R"({"path":)" + quoted(p.string()) + R"(,"format":null,"layout":"rows"})");
    ASSERT_EQ(items.kind, AnswerKind::ok) << items.body;
    ASSERT_EQ(rows.kind, AnswerKind::ok) << rows.body;
    std::string expected, expected_shapes;
    std::vector<std::string> shapes;
    for (const auto& item : items.json.find("items")->as_array()) {
      std::string shape = text_of(item, "kind") + '\t';
      for (const auto& f : item.find("fields")->as_array()) {
        const auto* label = f.find("label");
        shape += text_of(f, "slug") + (label->is_null() ? "" : '\b' + label->as_string()) + '\r';
      }
      auto at = std::find(shapes.begin(), shapes.end(), shape);
      if (at == shapes.end()) {
        expected_shapes += shape + '\n';
        at = shapes.insert(at, shape);
      }
      const auto* folder = item.find("folder");
      expected += text_of(item, "name") + '\t' + text_of(item, "title") + '\t' + std::to_string(at - shapes.begin()) +
                  '\t' + (folder->is_null() ? "" : folder->as_string()) + '\t' + text_of(item, "conflict") + '\n';
    }
    ASSERT_TRUE(rows.json.find("rows")->is_string()) << rows.body;
    ASSERT_TRUE(rows.json.find("shapes")->is_string()) << rows.body;
    const std::string& got = rows.json.find("rows")->as_string();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(rows.json.find("shapes")->as_string(), expected_shapes);
    // The two logins with a username share a shape; the note-only one has its own.
    if (p == files[1]) { EXPECT_EQ(std::count(expected_shapes.begin(), expected_shapes.end(), '\n'), 2) << expected_shapes; }
    if (p == files[0]) { EXPECT_NE(got.find("\tWork\texists\n"), std::string::npos) << got; }
    if (p == files[1]) { EXPECT_NE(got.find("\tSite \"A\\\"\t"), std::string::npos) << got; }
    if (p == files[2]) { EXPECT_NE(rows.json.find("shapes")->as_string().find("pin\bPIN\r"), std::string::npos) << rows.body; }
    EXPECT_EQ(rows.json.find("items"), nullptr);
    for (const char* key : {"format_detected", "source", "skipped", "counts", "import_tag"}) {
      std::string a, b;
      proto::json::write_value(a, *items.json.find(key));
      proto::json::write_value(b, *rows.json.find(key));
      EXPECT_EQ(a, b) << key;
    }
  }
  const Answer bad = call("import_preview", R"({"path":)" + quoted(files[0].string()) + R"(,"layout":"columns"})");
  ASSERT_EQ(bad.kind, AnswerKind::error_object);
  EXPECT_EQ(text_of(bad.json, "code"), "bad_argument");
}

TEST_F(ImportCommands, RowChecksAndFailuresFromTheDaemon) {
  daemon.seed_secret(zelk::testing::make_secret("MAIL", proto::SecretKind::login, "old"));
  const fs::path p = write("bw.json", bitwarden_json());
  ASSERT_EQ(preview(p).kind, AnswerKind::ok);
  const Answer done = commit(p, " bitwarden_json ", 3, R"([
      {"index":0,"action":"add","name_override":"lower_case"},
      {"index":0,"action":"add"},
      {"index":1,"action":"add"},
      {"index":2,"action":"Add","name_override":"   "},
      [1,"update"]])");
  ASSERT_EQ(done.kind, AnswerKind::ok) << done.body;
  EXPECT_EQ(done.body, R"({"added":0,"updated":0,"skipped":0,"failed":[)"
                       R"({"name":"lower_case","code":"invalid_name"},)"
                       R"({"name":"GITHUB","code":"duplicate_row"},)"
                       R"({"name":"MAIL","code":"already_exists"},)"
                       R"({"name":"NOTE","code":"bad_action"},)"
                       R"({"name":"MAIL","code":"duplicate_row"}],"tag":"imported-)" +
                           zelk::import::today_utc() + R"("})");

  // An update whose first field request fails still sends the others and the tag.
  const std::size_t before = daemon.requests().size();
  daemon.fail_next("secret_set_field", proto::ErrorCode::internal, "disk full");
  const Answer upd = commit(p, "bitwarden_json", 3, R"([[1,"update"]])");
  ASSERT_EQ(upd.kind, AnswerKind::ok) << upd.body;
  EXPECT_NE(upd.body.find(R"("updated":1)"), std::string::npos) << upd.body;
  EXPECT_NE(upd.body.find(R"({"name":"MAIL","code":"fields_partial"})"), std::string::npos) << upd.body;
  std::vector<std::string> sent;
  const auto all = methods();
  for (std::size_t i = before; i < all.size(); ++i) sent.push_back(all[i]);
  EXPECT_EQ(sent, (std::vector<std::string>{"update", "secret_set_field", "update_metadata"}));
  EXPECT_EQ(daemon.secret("MAIL")->value, "mail-pass-2");
}

// A row whose add request would pass the daemon's 1 MiB message limit (its
// notes go as Base64): the preview names it, and the commit refuses it as
// too_large without sending it, whether it is to be added or to update;
// a row just under the limit is stored.
TEST_F(ImportCommands, RowsOverTheDaemonsMessageLimitAreMarkedAndNeverSent) {
  const std::string csv = "name,url,username,password,note\n"
                          "Under,https://u.example,ana,under-pass," + std::string(700 * 1024, 'u') + "\n"
                          "Over,https://o.example,ana,over-pass," + std::string(800 * 1024, 'o') + "\n"
                          "Small,https://s.example,ana,small-pass,\n";
  const fs::path p = write("browser.csv", csv);
  const Answer shown = preview(p);
  ASSERT_EQ(shown.kind, AnswerKind::ok) << shown.body.substr(0, 300);
  EXPECT_NE(shown.body.find(R"("too_large":[1])"), std::string::npos) << shown.body.substr(0, 300);

  const Answer done = commit(p, "chrome_csv", 3, plan_all(3));
  ASSERT_EQ(done.kind, AnswerKind::ok) << done.body;
  EXPECT_NE(done.body.find(R"("added":2)"), std::string::npos) << done.body;
  EXPECT_NE(done.body.find(R"("failed":[{"name":"OVER","code":"too_large"}])"), std::string::npos) << done.body;
  EXPECT_TRUE(daemon.secret("UNDER"));
  EXPECT_FALSE(daemon.secret("OVER"));
  std::size_t adds = 0;
  for (const auto& m : methods()) adds += m == "add_with_fields";
  EXPECT_EQ(adds, 2u);

  // As an update of an existing secret the value and the small fields go, each
  // in its own request; the notes field, over the limit alone, is not sent
  // and the row says its fields were not all stored.
  daemon.seed_secret(zelk::testing::make_secret("OVER", proto::SecretKind::login, "old"));
  const std::size_t before = daemon.requests().size();
  const Answer upd = commit(p, "chrome_csv", 3, R"([[1,"update"]])");
  ASSERT_EQ(upd.kind, AnswerKind::ok) << upd.body;
  EXPECT_NE(upd.body.find(R"("updated":1,"skipped":0,"failed":[{"name":"OVER","code":"fields_partial"}])"),
            std::string::npos)
      << upd.body;
  std::vector<std::string> sent;
  const auto all = methods();
  for (std::size_t i = before; i < all.size(); ++i) sent.push_back(all[i]);
  EXPECT_EQ(sent, (std::vector<std::string>{"update", "secret_set_field", "secret_set_field", "update_metadata"}));
  EXPECT_EQ(daemon.secret("OVER")->value, "over-pass");
}

TEST_F(ImportCommands, RefusedInputsImportNothing) {
  const fs::path encrypted = write("enc.json", R"({"encrypted":true,"items":[]})");
  const fs::path unknown = write("x.csv", "a,b\n1,2\n");
  const fs::path fifo = dir / "pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = dir / "big.json";
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(zelk::import::kMaxFileSize) + 1), 0);  // sparse
    ::close(fd);
  }
  const fs::path good = write("bw.json", bitwarden_json());

  struct Case {
    std::string name;
    fs::path path;
    std::string format;
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {"encrypted", encrypted, "null", "import_encrypted", ""},
      {"unknown format", unknown, "null", "import_unknown_format", ""},
      {"fifo", fifo, "null", "import_io", "cannot read the export file: not a regular file"},
      {"over size", big, "null", "import_too_large", "the export file is too large"},
      {"missing", dir / "nope.json", "null", "import_io", "cannot open the file: entity not found"},
      {"directory", dir, "null", "import_io", "cannot read the export file: is a directory"},
      {"bad format name", good, R"("keepass")", "bad_argument", "unknown import format"},
      {"malformed", write("broken.json", R"({"items":[)"), R"("bitwarden_json")", "import_malformed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = preview(c.path, c.format);
    ASSERT_EQ(a.kind, AnswerKind::error_object) << a.body;
    EXPECT_EQ(text_of(a.json, "code"), c.code);
    EXPECT_EQ(text_of(a.json, "kind"), "local");
    if (!c.message.empty()) {
      EXPECT_EQ(text_of(a.json, "message"), c.message);
    }
    // Nothing was registered: a commit is refused before any request.
    const Answer cm = commit(c.path, "bitwarden_json", 0, "[]");
    EXPECT_EQ(cm.kind, AnswerKind::error_object);
  }
  EXPECT_EQ(changes(), 0u);

  // Commit-only checks.
  ASSERT_EQ(preview(good).kind, AnswerKind::ok);
  for (const std::string format : {"", "  ", "auto", " auto "}) {
    const Answer a = commit(good, format, 3, plan_all(3));
    EXPECT_EQ(text_of(a.json, "code"), "bad_argument");
    EXPECT_EQ(text_of(a.json, "message"), "import format is required");
  }
  EXPECT_EQ(text_of(commit(good, "bitwarden_json", 2, plan_all(2)).json, "code"), "import_file_changed");
  EXPECT_EQ(text_of(commit(write("other.json", bitwarden_json()), "bitwarden_json", 3, plan_all(3)).json, "code"),
            "import_not_previewed");
  // The same number of entries, other content: refused, not imported under the previewed names.
  std::string changed = bitwarden_json();
  changed.replace(changed.find("gh-pass-1"), 9, "attacker!");
  write("bw.json", changed);
  const Answer a = commit(good, "bitwarden_json", 3, plan_all(3));
  EXPECT_EQ(text_of(a.json, "code"), "import_file_changed");
  EXPECT_EQ(text_of(a.json, "message"), "the file changed since it was previewed; preview it again");
  EXPECT_EQ(changes(), 0u);
  // An argument that cannot be read is the plain-text argument error.
  EXPECT_EQ(call("import_commit", R"({"path":"x","format":"1pux","expectedCount":-1,"plan":[]})").kind,
            AnswerKind::text);
  EXPECT_EQ(call("import_commit", R"({"path":"x","format":"1pux","expectedCount":1,"plan":[{"index":0,"index":1,"action":"add"}]})")
                .kind,
            AnswerKind::text);
  // Plans of every shape the argument reader takes are read (the command
  // then stops at the changed file), and every other one is its argument
  // error, whichever way the plan is read.
  const std::pair<std::string, bool> plans[] = {
      {R"([{"index":0,"action":"skip","note":1}])", true},
      {R"([[0,"skip",null,null],[1,"add","X"],{"action":"update","space_id":"s","index":2}])", true},
      {R"({"not":"rows"})", false},
      {R"([{"index":0,"action":"skip","action":"add"}])", false},
      {R"([{"index":0}])", false},
      {R"([{"index":-1,"action":"skip"}])", false},
      {R"([{"index":0.5,"action":"skip"}])", false},
      {R"([{"index":0,"action":"skip","name_override":5}])", false},
      {R"([[0]])", false},
      {R"([[0,"skip",null,null,null]])", false},
      {R"(["0 skip"])", false},
  };
  for (const auto& [plan, read] : plans) {
    SCOPED_TRACE(plan);
    const Answer r = commit(good, "bitwarden_json", 3, plan);
    EXPECT_EQ(r.kind, read ? AnswerKind::error_object : AnswerKind::text) << r.body;
    if (read) {
      EXPECT_EQ(text_of(r.json, "code"), "import_file_changed");
    }
  }
  EXPECT_EQ(changes(), 0u);
}

TEST_F(ImportCommands, ShreddingOnlyTheFileThatWasPreviewed) {
  // Never previewed: refused, untouched.
  const fs::path lone = write("lone.csv", browser_csv());
  EXPECT_EQ(text_of(shred(lone).json, "code"), "import_not_previewed");
  EXPECT_TRUE(fs::exists(lone));

  // Previewed through a link, shredded through the real path: the target is
  // removed, the link stays; a second shred finds no file.
  const fs::path real = write("real.csv", browser_csv());
  const fs::path link = dir / "link.csv";
  fs::create_symlink(real, link);
  ASSERT_EQ(preview(link).kind, AnswerKind::ok);
  const Answer ok = shred(real);
  ASSERT_EQ(ok.kind, AnswerKind::ok) << ok.body;
  EXPECT_EQ(ok.body, "null");
  EXPECT_FALSE(fs::exists(real));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(text_of(shred(real).json, "code"), "import_io");

  // Swapped for a link to another file after the preview: that file was never
  // previewed, so it is not touched.
  const fs::path victim = write("victim.txt", "keep me");
  const fs::path swapped = write("swapped.csv", browser_csv());
  ASSERT_EQ(preview(swapped).kind, AnswerKind::ok);
  fs::remove(swapped);
  fs::create_symlink(victim, swapped);
  EXPECT_EQ(text_of(shred(swapped).json, "code"), "import_not_previewed");
  EXPECT_EQ(read_file(victim), "keep me");

  // Replaced by another file under the same name: refused, the new file kept,
  // the name still registered so that the person can retry.
  const fs::path replaced = write("replaced.csv", browser_csv());
  ASSERT_EQ(preview(replaced).kind, AnswerKind::ok);
  fs::rename(write("replacement.tmp", "other content"), replaced);
  const Answer other = shred(replaced);
  EXPECT_EQ(text_of(other.json, "code"), "shred_failed");
  EXPECT_EQ(text_of(other.json, "message"), "could not delete the file: not the file that was previewed");
  EXPECT_EQ(read_file(replaced), "other content");
  ASSERT_EQ(preview(replaced).kind, AnswerKind::error_object);  // "other content" is no export
  EXPECT_EQ(text_of(shred(replaced).json, "code"), "shred_failed");

  // A zero-byte file is removed.
  const fs::path empty = write("empty.csv", "name,url,username,password,note\n");
  ASSERT_EQ(preview(empty).kind, AnswerKind::ok);
  const import::Seen before = seen_of(empty);
  fs::resize_file(empty, 0);
  ASSERT_EQ(seen_of(empty).ino, before.ino);
  EXPECT_EQ(shred(empty).kind, AnswerKind::ok);
  EXPECT_FALSE(fs::exists(empty));
}

// The name swapped for a link between resolving it and opening it: the
// shredder does not follow it, nor write to anything but the file it saw.
TEST_F(ImportCommands, ShredderRefusesWhatItDidNotSee) {
  const fs::path victim = write("victim.txt", "keep me");
  const fs::path name = write("export.csv", "secret rows");
  const import::Seen seen = seen_of(name);
  fs::remove(name);
  fs::create_symlink(victim, name);
  auto r = import::shred(name, seen);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the path is now a symbolic link");
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_TRUE(fs::is_symlink(name));

  fs::remove(name);
  ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
  r = import::shred(name, seen);
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::exists(name));

  const fs::path big = write("big.csv", std::string(65'537, 'x'));
  ASSERT_TRUE(import::shred(big, seen_of(big)));
  EXPECT_FALSE(fs::exists(big));
}

}  // namespace
}  // namespace orvanta::bridge
