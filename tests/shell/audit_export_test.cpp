// The audit export: the CSV and JSON bytes, the file's mode, an existing file
// left as it was when an export fails, and reading past the daemon's page of
// 1000 entries.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "audit_export.hpp"
#include "standin_fixture.hpp"

namespace orvanta::testing {
namespace {

namespace proto = zelk::proto;
namespace fs = std::filesystem;
using platform::AnswerKind;

// Actor and outcome are the same for every entry; what isn't set here stays empty and shows as an
// empty CSV field or a JSON null.
proto::AuditEntry entry(std::string ts, std::string tool, std::optional<std::string> secret = std::nullopt) {
  proto::AuditEntry e;
  e.ts = std::move(ts);
  e.tool = std::move(tool);
  e.secret_name = std::move(secret);
  e.actor = "mcp";
  e.outcome = "ok";
  return e;
}

constexpr std::string_view kHeader =
    "timestamp,tool,secret_name,destination,actor,outcome,peer_pid,peer_exe_path,peer_exe_sha256\n";

// A field that starts with =, -, @, +, a tab or a carriage return gets an apostrophe in front, so
// that a spreadsheet takes it as text. Quoting comes after that: -5,3 first becomes '-5,3 and is
// then quoted for its comma, with the apostrophe inside the quotes. The same characters further
// in, as in a=b-c, are left alone, and quotes inside a quoted field are doubled.
TEST(AuditCsv, FormulaGuardAndQuotingPerField) {
  const std::pair<std::string, std::string> cases[] = {
      {"=SUM(A1)", "'=SUM(A1)"},
      {"-5,3", "\"'-5,3\""},
      {"@cmd", "'@cmd"},
      {"+1", "'+1"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"a=b-c", "a=b-c"},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"", ""},
  };
  for (const auto& [field, written] : cases) {
    SCOPED_TRACE(field);
    const auto csv = audit_export::audit_to_csv({entry("t", field)});
    // The field under test sits in the tool column; the three commas after it close that column
    // and the empty secret name and destination.
    EXPECT_EQ(csv, std::string(kHeader) + "t," + written + ",,,mcp,ok,,,\n");
  }
}

// In CSV the destination is a single word, while the JSON form nests it as an object with a kind.
// Unset columns keep their commas, so each row has nine fields.
TEST(AuditCsv, EveryColumnInOrder) {
  auto full = entry("2026-01-02T03:04:05Z", "resolve", "gh");
  full.destination = proto::Destination::command_placeholder;
  full.peer_pid = 4242;
  full.peer_exe_path = "/usr/bin/agent, v2";
  full.peer_exe_sha256 = "ab12";
  const auto csv = audit_export::audit_to_csv({full, entry("t2", "lock")});
  EXPECT_EQ(csv, std::string(kHeader) +
                     "2026-01-02T03:04:05Z,resolve,gh,command_placeholder,mcp,ok,4242,\"/usr/bin/agent, v2\",ab12\n"
                     "t2,lock,,,mcp,ok,,,\n");
  // Counts the line break too.
  EXPECT_EQ(kHeader.size(), 92u);
}

// Unset values are written as null, never left out, so every entry has the same nine keys. No line
// break follows the closing bracket.
TEST(AuditJson, IndentedByTwoSpacesWithNestedDestinationOnItsKeyLine) {
  auto e = entry("t", "reveal", "gh");
  e.destination = proto::Destination::clipboard;
  e.peer_pid = 7;
  EXPECT_EQ(audit_export::audit_to_json({e, entry("u", "lock")}),
            "[\n"
            "  {\n"
            "    \"ts\": \"t\",\n"
            "    \"tool\": \"reveal\",\n"
            "    \"secret_name\": \"gh\",\n"
            "    \"destination\": {\n"
            "      \"kind\": \"clipboard\"\n"
            "    },\n"
            "    \"actor\": \"mcp\",\n"
            "    \"outcome\": \"ok\",\n"
            "    \"peer_pid\": 7,\n"
            "    \"peer_exe_path\": null,\n"
            "    \"peer_exe_sha256\": null\n"
            "  },\n"
            "  {\n"
            "    \"ts\": \"u\",\n"
            "    \"tool\": \"lock\",\n"
            "    \"secret_name\": null,\n"
            "    \"destination\": null,\n"
            "    \"actor\": \"mcp\",\n"
            "    \"outcome\": \"ok\",\n"
            "    \"peer_pid\": null,\n"
            "    \"peer_exe_path\": null,\n"
            "    \"peer_exe_sha256\": null\n"
            "  }\n"
            "]");
  EXPECT_EQ(audit_export::audit_to_json({}), "[]");
}

// The home folder belongs to the base, which is built first, so dir can be derived from it. Each
// object has its own daemon and its own request log, so a test can use several side by side.
struct ExportEnv : StandinEnv {
  fs::path dir = home.path() / "exports";
  ExportEnv() { fs::create_directories(dir); }

  // Entries e0 (oldest) to e{n-1}; the daemon pages newest first.
  void seed(int n) {
    // The seconds wrap after 60 entries, so timestamps repeat in a large log. The name s{i} is
    // what tells entries apart.
    for (int i = 0; i < n; ++i) daemon.seed_audit(entry(fmt::format("2026-01-01T00:00:{:02}Z", i % 60), "resolve", fmt::format("s{}", i)));
  }
  platform::Answer run(std::string_view format, const fs::path& dest, std::uint32_t limit) {
    // The destination is pasted into the JSON without escaping, so a path given here must not hold
    // quotes or backslashes.
    return invoke("export_audit",
                  fmt::format(R"({{"format":"{}","dest":"{}","limit":{}}})", format, dest.string(), limit));
  }
  // The (limit, offset) of each audit request.
  std::vector<std::string> pages() const {
    std::vector<std::string> out;
    for (const auto& r : daemon.requests()) {
      // Requests of other kinds are skipped, so the comparisons see only the paging.
      if (r.method == "audit") out.push_back(r.method_json);
    }
    return out;
  }
  // Files in the export folder, so a left-over temporary shows.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    // Folder entries come in no set order; callers compare the count, or a list of one.
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
  }
};

std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// The body of a successful answer is the number of entries written, not counting the header.
TEST(AuditExport, WritesTheFileOwnerOnlyAndReturnsTheCount) {
  ExportEnv env;
  env.seed(3);
  const auto csv = env.dir / "log.csv";
  auto a = env.run("csv", csv, 10000);
  ASSERT_EQ(a.kind, AnswerKind::ok) << a.body;
  EXPECT_EQ(a.body, "3");
  EXPECT_EQ(read_file(csv), std::string(kHeader) + "2026-01-01T00:00:02Z,resolve,s2,,mcp,ok,,,\n"
                                                   "2026-01-01T00:00:01Z,resolve,s1,,mcp,ok,,,\n"
                                                   "2026-01-01T00:00:00Z,resolve,s0,,mcp,ok,,,\n");
  // The mask keeps just the nine permission bits, which must be read and write for the owner and
  // nothing else.
  EXPECT_EQ(fs::status(csv).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // An existing file is replaced whole.
  const auto json = env.dir / "log.json";
  // Longer than the new content on purpose: if the file were only overwritten from its start, old
  // bytes would remain and the check of its ending would fail.
  write_file(json, std::string(5000, 'x'));
  a = env.run("json", json, 1);
  EXPECT_EQ(a.body, "1");
  // A limit of 1 keeps the newest entry, s2, whose timestamp ends in 02.
  EXPECT_TRUE(read_file(json).starts_with("[\n  {\n    \"ts\": \"2026-01-01T00:00:02Z\",\n"));
  EXPECT_TRUE(read_file(json).ends_with("  }\n]"));
  EXPECT_EQ(fs::status(json).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(env.files().size(), 2u);
}

TEST(AuditExport, EmptyLogGivesTheHeaderOrAnEmptyArray) {
  ExportEnv env;
  EXPECT_EQ(env.run("csv", env.dir / "a.csv", 10).body, "0");
  EXPECT_EQ(read_file(env.dir / "a.csv"), kHeader);
  EXPECT_EQ(env.run("json", env.dir / "a.json", 10).body, "0");
  EXPECT_EQ(read_file(env.dir / "a.json"), "[]");
}

// Each request asks for the smaller of 1000 and what is still missing from the limit. Reading
// stops once the limit is reached or a page comes back short: 2500 entries give pages of 1000,
// 1000 and 500.
TEST(AuditExport, ReadsPageAfterPageUpToTheLimit) {
  ExportEnv env;
  env.seed(2500);
  const auto all = env.dir / "all.csv";
  EXPECT_EQ(env.run("csv", all, 10000).body, "2500");
  EXPECT_EQ(env.pages(), (std::vector<std::string>{R"({"method":"audit","limit":1000,"offset":0})",
                                                   R"({"method":"audit","limit":1000,"offset":1000})",
                                                   R"({"method":"audit","limit":1000,"offset":2000})"}));
  const auto text = read_file(all);
  // One line for each of the 2500 entries and one for the header.
  EXPECT_EQ(lines(text), 2501u);
  EXPECT_NE(text.find(",s2499,"), std::string::npos);
  EXPECT_NE(text.find(",s1500,"), std::string::npos);
  EXPECT_TRUE(text.ends_with(",s0,,mcp,ok,,,\n"));

  ExportEnv env2;
  env2.seed(2500);
  EXPECT_EQ(env2.run("json", env2.dir / "part.json", 1500).body, "1500");
  // After the first 1000 only 500 are still wanted, so the second request asks for just those.
  // Newest first, that takes s2499 down to s1000 and leaves s999 out.
  EXPECT_EQ(env2.pages(), (std::vector<std::string>{R"({"method":"audit","limit":1000,"offset":0})",
                                                    R"({"method":"audit","limit":500,"offset":1000})"}));
  const auto json = read_file(env2.dir / "part.json");
  EXPECT_NE(json.find("\"s1000\""), std::string::npos);
  EXPECT_EQ(json.find("\"s999\""), std::string::npos);

  // A log that ends exactly at a page boundary costs one more, empty, request.
  ExportEnv env3;
  // A full page can't show that it was the last one, and the limit of 5000 isn't reached yet, so
  // the reader has to ask again.
  env3.seed(1000);
  EXPECT_EQ(env3.run("csv", env3.dir / "k.csv", 5000).body, "1000");
  EXPECT_EQ(env3.pages().size(), 2u);
}

// Lowers the largest file this process may write, so the export's write fails
// part-way, as on a full disk.
struct FileSizeLimit {
  rlimit saved{};
  // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails instead with the error "File too large" that the test expects.
  explicit FileSizeLimit(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit lower = saved;
    // Only the soft limit is lowered; the hard one stays, so the destructor can raise it back
    // without special rights.
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  // The limit is put back before the signal's default action. The other way round, a write in
  // between could end the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, SIG_DFL);
  }
};

// Every failure has to leave the old file byte for byte and no temporary beside it; both are
// checked once, after all the failing runs on dest.
TEST(AuditExport, FailuresLeaveAnExistingFileUntouched) {
  ExportEnv env;
  env.seed(200);
  const auto dest = env.dir / "audit.csv";
  const std::string old = "the previous export\n";
  write_file(dest, old);

  {
    // The 200 rows take nearly 9000 bytes with the header, so the write breaks off part-way at
    // 4096. The limit covers the whole process, so it is kept to this block.
    FileSizeLimit limit(4096);
    const auto a = env.run("csv", dest, 200);
    ASSERT_EQ(a.kind, AnswerKind::error_object);
    // The message names the destination the user asked for, whatever file was being written at the
    // time.
    EXPECT_EQ(a.body, fmt::format(R"({{"code":"io_error","kind":"local","message":"writing {}: File too large"}})",
                                  dest.string()));
  }
  // Format refused after the entries were read.
  auto a = env.run("CSV", dest, 200);
  // Format names are matched with their case, so CSV is refused where csv is accepted.
  EXPECT_EQ(a.body,
            R"x({"code":"bad_argument","kind":"local","message":"unknown export format \"CSV\" (expected csv or json)"})x");
  // One request for the run that couldn't write and one for the refused format: the log is read
  // before either failure.
  EXPECT_EQ(env.pages().size(), 2u);
  // A daemon refusal comes before the format is looked at, and the daemon is
  // asked even for no entries.
  env.daemon.set_locked(true);
  a = env.run("xml", dest, 0);
  // Both the format and the limit of 0 could have ended this run early, yet the daemon's refusal
  // is what comes back.
  EXPECT_EQ(a.body, R"({"code":"locked","kind":"daemon","message":"vault is locked"})");
  env.daemon.set_locked(false);
  // The destination cannot be replaced.
  a = env.run("csv", env.dir, 200);
  EXPECT_TRUE(a.body.starts_with(R"({"code":"io_error","kind":"local","message":"writing )")) << a.body;

  EXPECT_EQ(read_file(dest), old);
  EXPECT_EQ(env.files(), std::vector<std::string>{"audit.csv"});

  // A missing parent folder is reported, not created.
  const auto missing = env.dir / "no-such-folder" / "audit.csv";
  a = env.run("json", missing, 10);
  EXPECT_EQ(a.body, fmt::format(R"({{"code":"io_error","kind":"local","message":"writing {}: No such file or directory"}})",
                                missing.string()));
  a = env.invoke("export_audit", R"({"format":"csv","dest":"","limit":10})");
  // An empty destination is refused by the system like any other bad path, so nothing stands
  // between "writing" and the colon.
  EXPECT_EQ(a.body, R"({"code":"io_error","kind":"local","message":"writing : No such file or directory"})");
}

}  // namespace
}  // namespace orvanta::testing
