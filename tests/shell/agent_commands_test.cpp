// Running the `zelk` tool, the lookup of it, and the commands built on it, with fake tools
// written as small shell scripts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app_paths.hpp"
#include "bridge/dispatch.hpp"
#include "support.hpp"
#include "tool_runner.hpp"
#include "zelk_tool.hpp"
#include "zelk/testing/scoped_env.hpp"

namespace orvanta::tool_runner {
namespace {

namespace fs = std::filesystem;
using platform::AnswerKind;

// Shared by the service and the agent commands: when no tool is found they differ in the error
// code, not in this message.
constexpr std::string_view kNotFound = "the `zelk` command could not be found — reinstall Orvanta";

// A fake tool: records its arguments (one per line) beside itself, writes
// `err` to standard error and exits with `status`.
void write_tool(const fs::path& path, std::string_view err, int status) {
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"${0%/*}/args\"\nprintf '";
  // The text becomes a printf format inside single quotes. A quote has to close the string, add an
  // escaped quote and open it again; percent signs and backslashes are doubled so that printf
  // prints them as they are.
  for (char c : err) {
    if (c == '\'') script += "'\\''";
    else if (c == '%') script += "%%";
    else if (c == '\\') script += "\\\\";
    else script += c;
  }
  script += "' >&2\nexit " + std::to_string(status) + "\n";
  testing::write_file(path, script);
  // Without the execute bit the lookup passes over the file, as LookupOrder shows with its
  // non-executable one.
  fs::permissions(path, fs::perms::owner_all);
}

// Members are initialised in the order declared, so home must stay before app and bin, and bin
// before path, which is built from it. PATH holds nothing but bin, so a zelk installed on the
// machine can't be picked up from there. The fake scripts still run because they name /bin/sh in
// full and use only what the shell has built in.
struct ToolEnv : ::testing::Test {
  testing::TempHome home;
  fs::path app = home.path() / "app";
  fs::path bin = home.path() / "bin";
  zelk::testing::ScopedEnv path{"PATH", bin.c_str()};

  void SetUp() override {
    fs::create_directories(app);
    fs::create_directories(bin);
    // The lookup tries the program's own folder first; this points it at an empty one instead of
    // the folder of the test binary. The setting outlives the fixture object, so TearDown clears
    // it.
    app_paths::override_executable_dir(app);
  }
  void TearDown() override { app_paths::override_executable_dir(std::nullopt); }

  // Gives one element per line, so a run with three arguments adds three, in the order of the
  // runs.
  std::vector<std::string> args_seen(const fs::path& dir) {
    std::vector<std::string> out;
    std::istringstream in(testing::read_file(dir / "args"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  platform::Answer invoke(std::string_view command, std::string_view args = "{}") {
    return bridge::invoke_headless(command, args);
  }
};

// Builds the expected body of a failed command. The message is escaped as JSON; the code is pasted
// as it is and must need no escaping.
std::string error_object(std::string_view code, std::string_view message) {
  std::string out = R"({"code":")" + std::string(code) + R"(","kind":"daemon","message":)";
  zelk::proto::json::write_string(out, message);
  return out + "}";
}

// The order checked is the program's folder, then the absolute entries of PATH from left to right,
// then .local/bin under the home folder.
TEST_F(ToolEnv, LookupOrder) {
  const fs::path cwd = home.path() / "cwd";
  fs::create_directories(cwd / "rel");
  // The working folder belongs to the whole process and is about to move inside the temporary
  // home, so it is kept here and put back at the end.
  const fs::path here = fs::current_path();
  fs::current_path(cwd);
  // Relative and empty PATH entries would resolve against the working
  // folder; both hold a tool here and both are skipped.
  write_tool(cwd / "zelk", "", 0);
  write_tool(cwd / "rel" / "zelk", "", 0);
  fs::create_directories(home.path() / "a" / "zelk");  // a folder named zelk
  testing::write_file(home.path() / "c" / "zelk", "not executable");
  write_tool(home.path() / "real-zelk", "", 0);
  fs::create_directories(home.path() / "b");
  fs::create_symlink(home.path() / "real-zelk", home.path() / "b" / "zelk");
  // Gives a::rel:c:b, with a, b and c as full paths. Every entry before b must be passed over: a
  // folder named zelk, the empty entry, the relative one and the file that can't be executed.
  const std::string entries = (home.path() / "a").native() + "::rel:" + (home.path() / "c").native() + ":" +
                              (home.path() / "b").native();
  {
    zelk::testing::ScopedEnv p("PATH", entries.c_str());
    // The link itself is returned, not the real-zelk it points to.
    EXPECT_EQ(zelk_tool::zelk_binary(), home.path() / "b" / "zelk");
    // Beside the program wins over PATH.
    write_tool(app / "zelk", "", 0);
    EXPECT_EQ(zelk_tool::zelk_binary(), app / "zelk");
    // Removed again, or it would win over everything tried in the blocks below.
    fs::remove(app / "zelk");
  }
  {
    zelk::testing::ScopedEnv p("PATH", "");
    // The working folder still holds a runnable zelk, so this also shows that an empty PATH
    // doesn't mean the current folder.
    EXPECT_EQ(zelk_tool::zelk_binary(), std::nullopt);
    write_tool(home.path() / ".local" / "bin" / "zelk", "", 0);
    EXPECT_EQ(zelk_tool::zelk_binary(), home.path() / ".local" / "bin" / "zelk");
  }
  {
    zelk::testing::ScopedEnv p("PATH", nullptr);
    EXPECT_EQ(zelk_tool::zelk_binary(), home.path() / ".local" / "bin" / "zelk");
  }
  fs::current_path(here);
}

// Blank lines are passed over from the end, and the line chosen keeps its leading and trailing
// spaces but loses a carriage return. A byte that isn't valid UTF-8 becomes the replacement
// character, since the text goes into JSON. If no line is left, a fixed text is used.
TEST_F(ToolEnv, FailureTextIsTheLastNonBlankLineOfStandardError) {
  const struct {
    std::string err;
    std::string expected;
  } cases[] = {
      {"warning: old config\n  error: cannot reach launchd \nline\n\n  \n", "line"},
      {"warning: x\n  error: spaced  \n\n  \n", "  error: spaced  "},
      {"", "the command failed"},
      {" \n\t\n", "the command failed"},
      {"first\r\nsecond\r\n", "second"},
      {"no newline at end", "no newline at end"},
      {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_text(c.err), c.expected) << c.err;
}

TEST_F(ToolEnv, ServiceAndClaudeRunTheToolAndReportItsFailure) {
  write_tool(bin / "zelk", "", 0);
  EXPECT_EQ(invoke("start_service").body, "null");
  EXPECT_EQ(invoke("wire_claude").body, "null");
  // Both runs are in one file: two arguments from the first command, then two from the second.
  EXPECT_EQ(args_seen(bin), (std::vector<std::string>{"install", "--service-only", "install", "--claude-only"}));

  const struct {
    std::string err;
    int status;
    AnswerKind kind;
    std::string body;
  } cases[] = {
      {"noise on stderr\n", 0, AnswerKind::ok, "null"},
      {"warning: a\nerror: the service unit is missing\n\n  \n", 1,
       AnswerKind::error_object, error_object("start_service_failed", "error: the service unit is missing")},
      {"", 2, AnswerKind::error_object, error_object("start_service_failed", "the command failed")},
  };
  // The exit status alone decides: noise on standard error with status 0 is still a success.
  for (const auto& c : cases) {
    write_tool(bin / "zelk", c.err, c.status);
    const auto a = invoke("start_service");
    EXPECT_EQ(a.kind, c.kind) << c.err;
    EXPECT_EQ(a.body, c.body);
  }

  // Ended by a signal: a failure like any other.
  testing::write_file(bin / "zelk", "#!/bin/sh\necho 'about to die' >&2\nkill -9 $$\n");
  fs::permissions(bin / "zelk", fs::perms::owner_all);
  // The line printed before the signal struck is still used as the message.
  EXPECT_EQ(invoke("wire_claude").body, error_object("wire_claude_failed", "about to die"));

  // Found but cannot be started.
  testing::write_file(bin / "zelk", "#!/nonexistent/interpreter\n");
  fs::permissions(bin / "zelk", fs::perms::owner_all);
  const auto a = invoke("wire_claude");
  EXPECT_EQ(a.kind, AnswerKind::error_object);
  // Only the start of the message is compared, as the rest is the system's own wording. The path
  // in it shows that the tool was found, unlike the case below.
  EXPECT_NE(a.body.find(R"("message":"running )" + (bin / "zelk").native() + ": "), std::string::npos) << a.body;

  fs::remove(bin / "zelk");
  EXPECT_EQ(invoke("start_service").body, error_object("start_service_failed", kNotFound));
  EXPECT_EQ(invoke("wire_claude").body, error_object("wire_claude_failed", kNotFound));
}

// The name must match a known agent exactly, including its case, and is checked before the tool is
// started.
TEST_F(ToolEnv, WireAgentAcceptsOnlyKnownAgents) {
  write_tool(bin / "zelk", "", 0);
  EXPECT_EQ(invoke("wire_agent", R"({"client":"cursor"})").body, "null");
  EXPECT_EQ(args_seen(bin), (std::vector<std::string>{"install", "--client", "cursor", "--no-rules"}));
  // Cleared so that the file's absence after the loop proves that no refused name started the
  // tool.
  fs::remove(bin / "args");

  for (const char* bad : {"Cursor", "", "claude", "cursor --rules"}) {
    std::string args = R"({"client":)";
    zelk::proto::json::write_string(args, bad);
    args += "}";
    EXPECT_EQ(invoke("wire_agent", args).body,
              error_object("unknown_client", "`" + std::string(bad) + "` is not an agent Orvanta knows how to wire"));
  }
  EXPECT_FALSE(fs::exists(bin / "args"));  // nothing ran

  const auto missing = invoke("wire_agent", "{}");
  // An argument that can't be read gives a plain text answer; a name that reads well but isn't
  // known gives an error object.
  EXPECT_EQ(missing.kind, AnswerKind::text);
  EXPECT_EQ(missing.body, "invalid args `client` for command `wire_agent`: command wire_agent missing required key client");
  EXPECT_EQ(invoke("wire_agent", R"({"client":3})").kind, AnswerKind::text);

  write_tool(bin / "zelk", "client not installed\n", 3);
  EXPECT_EQ(invoke("wire_agent", R"({"client":"gemini"})").body,
            error_object("wire_agent_failed", "client not installed"));
}

TEST_F(ToolEnv, AgentStatusProbesEachAgentInOrder) {
  // No tool exists yet, and that gives an empty list rather than an error.
  EXPECT_EQ(invoke("agent_status").body, "[]");

  // Joins the arguments with $* so that each run is one line, unlike write_tool. The third
  // argument is the agent's id, and the exit status is the answer: 0 for codex, read as wired, and
  // 1 for the others.
  testing::write_file(bin / "zelk",
                      "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"${0%/*}/args\"\n[ \"$3\" = codex ] && exit 0\nexit 1\n");
  fs::permissions(bin / "zelk", fs::perms::owner_all);
  EXPECT_EQ(invoke("agent_status").body,
            R"([{"id":"cursor","label":"Cursor","wired":false},{"id":"codex","label":"Codex","wired":true},)"
            R"({"id":"windsurf","label":"Windsurf","wired":false},{"id":"gemini","label":"Gemini CLI","wired":false}])");
  EXPECT_EQ(args_seen(bin), (std::vector<std::string>{"doctor --client cursor", "doctor --client codex",
                                                      "doctor --client windsurf", "doctor --client gemini"}));
}

}  // namespace
}  // namespace orvanta::tool_runner
