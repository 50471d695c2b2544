// The commands that run other programs or read their reports: the daemon
// restart against a fake `systemctl`, the doctor against a fake `zelk` tool
// and its report reader, and the diagnostic summary.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge/dispatch.hpp"
#include "daemon_service.hpp"
#include "doctor.hpp"
#include "presence_service.hpp"
#include "support.hpp"
#include "zelk/presence/testing.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/testing/fake_daemon.hpp"
#include "zelk/testing/scoped_env.hpp"

namespace orvanta {
namespace {

using platform::AnswerKind;
using zelk::testing::ScopedEnv;

// Code and kind are pasted in as they are, so they must be plain words that need no escaping. The
// message goes through the JSON writer, which supplies its quotes and escapes, because it may hold
// a tool's own output: a newline at its end has to appear as \n for the bodies to compare equal.
std::string error(std::string_view code, std::string_view kind, std::string_view message) {
  std::string out = R"({"code":")" + std::string(code) + R"(","kind":")" + std::string(kind) + R"(","message":)";
  zelk::proto::json::write_string(out, message);
  return out + "}";
}

// An executable shell script at `path`.
void script(const std::filesystem::path& path, std::string_view body) {
  // The interpreter line must be the first bytes of the file for the kernel to run it. The execute
  // bit set afterwards matters as much: the doctor test takes it away again to make its tool
  // unfindable.
  testing::write_file(path, "#!/bin/sh\n" + std::string(body));
  ::chmod(path.c_str(), 0755);
}

// ---------------------------------------------------------------- restart

class Restart : public ::testing::Test {
 protected:
  // The override is state of the whole process and points into this test's directory. Clearing it
  // in the destructor body covers tests that fail half way, and happens before the members, `dir`
  // among them, are destroyed.
  ~Restart() override { daemon_service::install_systemctl_for_tests(std::nullopt); }
  void fake(std::string_view body) {
    // The fake first logs its arguments, one to a line, then runs the body, which decides the exit
    // status. Because the log is appended to, a second run would show up as extra lines instead of
    // replacing the first.
    script(systemctl, R"(printf '%s\n' "$@" >> ")" + calls.string() + "\"\n" + std::string(body));
    daemon_service::install_systemctl_for_tests(systemctl);
  }
  // Must stay the first member: the two paths below are computed from it during construction.
  testing::TempHome dir;
  std::filesystem::path systemctl = dir.path() / "bin" / "systemctl";
  std::filesystem::path calls = dir.path() / "calls";
};

// Comparing the whole log checks the arguments, their order and the number of runs at once: one
// run leaves three lines, two would leave six. Success carries no data, so the body is a bare JSON
// null.
TEST_F(Restart, OneUserRestartOfTheUnit) {
  fake("exit 0\n");
  const auto answer = bridge::invoke_headless("restart_daemon", "{}");
  EXPECT_EQ(answer.kind, AnswerKind::ok);
  EXPECT_EQ(answer.body, "null");
  EXPECT_EQ(testing::read_file(calls), "--user\nrestart\nzelkd.service\n");
}

// What the tool wrote to stderr is quoted unchanged after the command line, down to the newline
// that echo adds. The exit status 5 marks the failure but does not appear in the message.
TEST_F(Restart, FailuresCarrySystemctlsOwnWords) {
  fake("echo 'Failed to restart zelkd.service: Unit zelkd.service not found.' >&2\nexit 5\n");
  EXPECT_EQ(bridge::invoke_headless("restart_daemon", "{}").body,
            error("restart_failed", "daemon",
                  "systemctl --user restart zelkd.service failed: Failed to restart zelkd.service: Unit "
                  "zelkd.service not found.\n"));

  // With no program at this path nothing runs, so there is no stderr to quote and the message
  // carries the system's error text for the failed start.
  daemon_service::install_systemctl_for_tests(dir.path() / "missing" / "systemctl");
  EXPECT_EQ(bridge::invoke_headless("restart_daemon", "{}").body,
            error("restart_failed", "daemon", "spawn systemctl: No such file or directory"));
}

// ---------------------------------------------------------------- doctor report

TEST(DoctorReport, ReadsAReportOrABareArray) {
  struct Case {
    std::string input, rows;
  };
  // Nesting depth decides how an array is read. Two deep, the outer array is the list of rows and
  // the inner one a row in the order name, status, detail, remediation. Three deep, the outermost
  // array stands for the report itself and its first element is the list of checks.
  const std::vector<Case> cases = {
      {R"({"checks":[]})", "[]"},
      {"[]", "[]"},
      {" {\"checks\":[{\"name\":\"launchd\",\"status\":\"pass\"}],\"version\":3}\n",
       R"([{"name":"launchd","status":"pass","detail":null,"remediation":null}])"},
      {R"({"checks":[{"name":"daemon.socket","status":"fail","detail":"no socket","remediation":"start it","extra":1}]})",
       R"([{"name":"daemon.socket","status":"fail","detail":"no socket","remediation":"start it"}])"},
      {R"([{"name":"a","status":"warn","detail":null},{"name":"b","status":"pass"}])",
       R"([{"name":"a","status":"warn","detail":null,"remediation":null},{"name":"b","status":"pass","detail":null,"remediation":null}])"},
      // Array forms of the records.
      {R"([["claude.mcp","fail","missing"]])",
       R"([{"name":"claude.mcp","status":"fail","detail":"missing","remediation":null}])"},
      {R"([[["a","pass",null,"r"]]])", R"([{"name":"a","status":"pass","detail":null,"remediation":"r"}])"},
  };
  // Each input is read and written back, so one string comparison shows the normal form: four keys
  // in a fixed order, null for a field that was left out, and unknown keys such as `extra` and
  // `version` dropped.
  for (const auto& c : cases) {
    auto rows = doctor::parse_report(c.input);
    // Fatal on purpose: the next line dereferences the result, which is valid only when it holds
    // rows.
    ASSERT_TRUE(rows.has_value()) << c.input << ": " << rows.error();
    EXPECT_EQ(doctor::rows_json(*rows), c.rows) << c.input;
  }
}

TEST(DoctorReport, UnreadableReportsNameTheBareArrayComplaint) {
  struct Case {
    std::string input, message;
  };
  const std::string pre = "could not read the health report: ";
  // Columns follow two patterns. A bad literal is placed at the byte that breaks it: in `trailing`
  // the first two letters could begin `true`, and the `a` at column 17 cannot. An error of shape
  // is placed at the end of the text: `{"version":1}` is 13 bytes long and `[{"name":"a"}]` is 14.
  const std::vector<Case> cases = {
      {R"({"version":1})", pre + "invalid type: map, expected a sequence at line 1 column 13"},
      {"{\"checks\":[]} trailing", pre + "invalid literal at line 1 column 17"},
      {R"([{"name":"a"}])", pre + "missing field `status` at line 1 column 14"},
      {R"([{"name":"a","status":7}])", pre + "invalid type: integer `7`, expected a string at line 1 column 25"},
      {R"([{"name":"a","status":"pass","name":"b"}])", pre + "duplicate field `name` at line 1 column 41"},
      {"not json", pre + "invalid literal at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto rows = doctor::parse_report(c.input);
    ASSERT_FALSE(rows.has_value()) << c.input;
    EXPECT_EQ(rows.error(), c.message) << c.input;
  }
}

class Doctor : public ::testing::Test {
 protected:
  // Here the log is overwritten, so `args` describes the latest run only. A later call in the same
  // test replaces the script and makes it executable again.
  void tool(std::string_view body) {
    script(bin / "zelk", R"(printf '%s\n' "$@" > ")" + (home.path() / "args").string() + "\"\n" + std::string(body));
  }
  testing::TempHome home;
  std::filesystem::path bin = home.path() / "bin";
  // A relative entry and an empty one stand before the real directory, so the search has to get
  // past both to find the tool. No system directory is listed, which keeps an installed `zelk` out
  // of the test and limits script bodies to what the shell has built in.
  std::string path_value = "relative/bin::" + bin.string();
  // Declared after `path_value` because it takes a pointer into that string, and so it is also
  // destroyed before it.
  ScopedEnv path{"PATH", path_value.c_str()};
};

// A failed check makes the tool exit with 1 and complain on stderr, yet stdout holds a readable
// report. That report is the answer, and neither the status nor the complaint reaches it.
TEST_F(Doctor, UsesTheReportWhateverTheExitStatus) {
  tool(R"(echo '{"checks":[{"name":"daemon.socket","status":"fail"}]}'; echo 'some checks failed' >&2; exit 1)");
  const auto answer = bridge::invoke_headless("run_doctor", "{}");
  EXPECT_EQ(answer.kind, AnswerKind::ok) << answer.body;
  EXPECT_EQ(answer.body, R"([{"name":"daemon.socket","status":"fail","detail":null,"remediation":null}])");
  EXPECT_EQ(testing::read_file(home.path() / "args"), "doctor\n--json\n");
}

TEST_F(Doctor, FailuresOfTheRun) {
  tool("printf 'cannot reach launchd\\n' >&2; exit 2\n");
  EXPECT_EQ(bridge::invoke_headless("run_doctor", "{}").body,
            error("doctor_failed", "daemon", "`zelk doctor` produced no output: cannot reach launchd\n"));

  // This run exits with 0, so the content alone is at fault. `checks` is an object where a list is
  // needed, and the error code changes from doctor_failed to doctor_parse.
  tool("echo '{\"checks\":{}}'\n");
  EXPECT_EQ(bridge::invoke_headless("run_doctor", "{}").body,
            error("doctor_parse", "daemon",
                  "could not read the health report: invalid type: map, expected a sequence at line 1 column 13"));

  // Not executable: not found.
  ::chmod((bin / "zelk").c_str(), 0644);
  // The hex escapes are the UTF-8 bytes of a long dash. The space after them is needed in the
  // literal too, since a hex escape would swallow a hex digit that followed directly.
  EXPECT_EQ(bridge::invoke_headless("run_doctor", "{}").body,
            error("doctor_failed", "daemon", "the `zelk` command could not be found \xE2\x80\x94 reinstall Orvanta"));
}

// ---------------------------------------------------------------- diagnostic summary

TEST(Diagnostic, PrettyPrintedWithSortedKeysAndNoSecrets) {
  testing::TempHome home;
  // Four settings are written but the expected summary holds only two, which shows that the others
  // are left out and not copied through.
  testing::write_file(home.zelk() / "config.json",
                      R"({"screen_record_block":true,"idle_lock_secs":300,"otp_live_window_secs":5,"breach_check_enabled":true})");
  zelk::testing::FakeDaemon daemon;
  daemon.set_fallback(zelk::testing::Reply::ok(R"({"kind":"status","protocol_version":13,"unlocked":true,"vault_path":"/home/a/.zelk/vault"})"));
  zelk::presence::ScriptedPresence presence;
  presence::install(&presence);

  // The answer is a JSON string whose content is itself JSON text, so one parse unwraps it and
  // leaves the layout intact for comparison. The checks are non-fatal because a fatal one cannot
  // be used in a lambda that returns a value.
  auto summary = [&] {
    const auto answer = bridge::invoke_headless("copy_diagnostic_json", "{}");
    EXPECT_EQ(answer.kind, AnswerKind::ok);
    auto v = zelk::proto::json::parse_argument(answer.body);
    EXPECT_TRUE(v && v->is_string());
    return v && v->is_string() ? v->as_string() : std::string();
  };
  // The time differs on each run, so its form is checked and its value cut out. The searched text
  // is 17 characters long, which puts the value at `at + 17`; in a stamp such as
  // 2000-01-01T00:00:00Z the T has index 10.
  auto without_time = [](std::string text) {
    const auto at = text.find("\"generated_at\": \"");
    const auto end = text.find('"', at + 17);
    EXPECT_NE(at, std::string::npos);
    const std::string ts = text.substr(at + 17, end - at - 17);
    EXPECT_TRUE(ts.starts_with("20") && ts.ends_with("Z") && ts[10] == 'T') << ts;
    return text.erase(at + 17, end - at - 17);
  };
  // Called on the spot so that the socket override ends with the lambda and cannot reach the
  // second half of the test.
  const std::string reachable = [&] {
    ScopedEnv socket{"ZELK_SOCKET", daemon.socket_path().c_str()};
    return summary();
  }();
  // The text is compared whole, so an added field, a changed order or a different indent fails
  // here. Architecture and system are fixed values, which ties this test to that platform.
  EXPECT_EQ(without_time(reachable),
            "{\n"
            "  \"arch\": \"x86_64\",\n"
            "  \"biometrics\": {\n"
            "    \"available\": true,\n"
            "    \"kind\": \"passcode\",\n"
            "    \"reason\": null\n"
            "  },\n"
            "  \"config\": {\n"
            "    \"idle_lock_secs\": 300,\n"
            "    \"screen_record_block\": true\n"
            "  },\n"
            "  \"generated_at\": \"\",\n"
            "  \"ipc\": {\n"
            "    \"daemon_reachable\": true,\n"
            "    \"protocol_version\": 13,\n"
            "    \"unlocked\": true,\n"
            "    \"vault_path\": \"/home/a/.zelk/vault\"\n"
            "  },\n"
            "  \"os\": \"linux\",\n"
            "  \"schema_version\": 1,\n"
            "  \"ui_version\": \"1.7.1\"\n"
            "}");

  const std::string sock = (home.path() / "none.sock").string();
  ScopedEnv socket{"ZELK_SOCKET", sock.c_str()};
  const std::string unreachable = summary();
  // Without a daemon the `ipc` block keeps its four keys and fills them with false, 0 and an empty
  // string, so a reader of the summary finds the same shape in both states.
  EXPECT_NE(unreachable.find("  \"ipc\": {\n    \"daemon_reachable\": false,\n    \"protocol_version\": 0,\n"
                             "    \"unlocked\": false,\n    \"vault_path\": \"\"\n  },"),
            std::string::npos)
      << unreachable;
  // The installed pointer refers to a local object, so it is withdrawn before that object goes out
  // of scope.
  presence::install(nullptr);
}

}  // namespace
}  // namespace orvanta
