// The child-process helper: argument vectors passed verbatim, standard input
// closed, both pipes drained together, exit status, signals and time-outs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.hpp"

namespace orvanta::process {
namespace {

using namespace std::chrono_literals;

Output sh(const std::string& script, const Options& options = {}, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"-c", script, "sh"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto r = run("/bin/sh", args, options);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? *r : Output{};
}

TEST(Process, ArgumentsReachTheChildVerbatimWithoutAShell) {
  const Output o = sh(R"(printf '%s|' "$@")", {}, {"a b", "", "$HOME;echo x", "*"});
  EXPECT_EQ(o.out, "a b||$HOME;echo x|*|");
  EXPECT_TRUE(o.success());
}

TEST(Process, StandardInputIsClosed) {
  const Output o = sh("if read line; then echo got; else echo eof; fi");
  EXPECT_EQ(o.out, "eof\n");
}

TEST(Process, FullErrorPipeDoesNotStallOutput) {
  // 300 kB on standard error before anything on standard output: a reader that
  // waited for standard output first would deadlock on the full error pipe.
  const Output o = sh("head -c 300000 /dev/zero >&2; echo done; head -c 300000 /dev/zero", Options{.timeout = 20s});
  EXPECT_FALSE(o.timed_out);
  EXPECT_EQ(o.err.size(), 300000u);
  EXPECT_EQ(o.out.size(), 5u + 300000u);
  EXPECT_EQ(o.out.substr(0, 5), "done\n");
}

TEST(Process, ExitStatusAndSignal) {
  const Output three = sh("echo oops >&2; exit 3");
  EXPECT_EQ(three.exit_code, 3);
  EXPECT_EQ(three.err, "oops\n");
  EXPECT_FALSE(three.success());

  const Output killed = sh("kill -TERM $$");
  ASSERT_TRUE(killed.term_signal.has_value());
  EXPECT_EQ(*killed.term_signal, SIGTERM);
  EXPECT_FALSE(killed.success());
}

TEST(Process, MissingProgramIsASpawnError) {
  auto r = run("/nonexistent/zelk-tool", {"doctor"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "No such file or directory");
  // A folder is not a program either.
  EXPECT_FALSE(run("/tmp", {}).has_value());
}

TEST(Process, TimeOutKillsTheChild) {
  const Output busy = sh("echo started; sleep 30", Options{.timeout = 300ms});
  EXPECT_TRUE(busy.timed_out);
  EXPECT_EQ(busy.term_signal, SIGKILL);
  EXPECT_EQ(busy.out, "started\n");
  // A child that closed its pipes and keeps running is timed out as well.
  const Output detached = sh("exec >&- 2>&-; sleep 30", Options{.timeout = 300ms});
  EXPECT_TRUE(detached.timed_out);
}

TEST(Process, OutputBeyondTheBoundIsReadAndDropped) {
  const Output o = sh("head -c 100000 /dev/zero; echo tail >&2", Options{.timeout = std::nullopt, .max_output = 1000});
  EXPECT_EQ(o.out.size(), 1000u);
  EXPECT_TRUE(o.out_truncated);
  EXPECT_EQ(o.err, "tail\n");
  EXPECT_FALSE(o.err_truncated);
  EXPECT_TRUE(o.success());
}

TEST(Process, LossyUtf8ReplacesEachBadSequence) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC3", r},                                // truncated at the end
      {"\xE2\x82" "x", r + "x"},                  // one replacement for the maximal prefix
      {"\xED\xA0\x80", r + r + r},                // a surrogate is three bad bytes
      {"\xC0\xAF", r + r},                        // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},        // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orvanta::process
