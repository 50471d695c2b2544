// The settings file: where it lives, what it accepts, how it is written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config.hpp"
#include "support.hpp"

namespace orvanta::config {
namespace {

// Checks how settings text is parsed and written, and how the settings file behaves on disk. parse
// and serialise are tested on plain strings; config_path, load, save and update are then tested on
// real files. The disk tests work under a TempHome, so the settings land in a folder of their own.
// Both that home and ZELK_VAULT_DIR belong to the whole process, so a test that sets the variable
// must unset it before it ends, or later tests would look in the wrong folder. Failed saves are
// judged by the step named at the start of the error and by what is left in the folder.
constexpr UserConfig kDefaults{};

// An object sets fields by key in whatever order. An array sets them by position, in the order of
// UserConfig's fields: [true,300] gives screen_record_block true and idle_lock_secs 300, while the
// two fields not reached keep 90 and false.
TEST(SettingsFile, ReadsTheFormsItAcceptsAndDefaultsOnAnyFault) {
  struct Case {
    const char* text;
    UserConfig expected;
  };
  // Unknown keys are skipped even when repeated, but a repeated known key is a fault, and so is a
  // fifth array element. Numbers must be whole and fit 32 unsigned bits, so 1.0, -1 and 4294967296
  // (one past the largest) are refused. Many fault rows also carry a valid screen_record_block of
  // true: a parser that kept the good fields and dropped the bad one would return true there and
  // fail the row.
  const Case cases[] = {
      {R"({"idle_lock_secs":120})", {false, 120, 90, false}},
      {R"( {"breach_check_enabled":true,"screen_record_block":true,"otp_live_window_secs":5,"idle_lock_secs":1} )",
       {true, 1, 5, true}},
      {R"({"idle_lock_secs":5,"unknown":[1,{"a":null}],"unknown":3})", {false, 5, 90, false}},
      {"[true,300]", {true, 300, 90, false}},
      {"[false,1,2,true]", {false, 1, 2, true}},
      {"[]", kDefaults},
      {"{}", kDefaults},
      {R"({"otp_live_window_secs":100000})", {false, 900, 100000, false}},
      // Every fault gives all four defaults.
      {R"({"idle_lock_secs":"120","screen_record_block":true})", kDefaults},
      {R"({"screen_record_block":true,"idle_lock_secs":120,"idle_lock_secs":120})", kDefaults},
      {R"({"screen_record_block":true,"idle_lock_secs":null})", kDefaults},
      {R"({"screen_record_block":true,"idle_lock_secs":-1})", kDefaults},
      {R"({"screen_record_block":true,"idle_lock_secs":1.0})", kDefaults},
      {R"({"screen_record_block":true,"idle_lock_secs":4294967296})", kDefaults},
      {R"({"screen_record_block":1})", kDefaults},
      {R"({"screen_record_block":true,})", kDefaults},
      {R"({"screen_record_block":true} {})", kDefaults},
      {"[true,1,2,true,5]", kDefaults},
      {"true", kDefaults},
      {"", kDefaults},
      {"\xff", kDefaults},
      // A byte-order mark is neither JSON nor white space.
      {"\xEF\xBB\xBF{\"idle_lock_secs\":120}", kDefaults},
      {"\xEF\xBB\xBF[true]", kDefaults},
      {"\xEF\xBB\xBF", kDefaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text), c.expected);
  }
}

// Pins the exact bytes: key order, two-space indent and no newline after the closing brace.
TEST(SettingsFile, WritesFourKeysPrettyWithoutFinalNewline) {
  const std::string text = serialise(kDefaults);
  EXPECT_EQ(text,
            "{\n"
            "  \"screen_record_block\": false,\n"
            "  \"idle_lock_secs\": 900,\n"
            "  \"otp_live_window_secs\": 90,\n"
            "  \"breach_check_enabled\": false\n"
            "}");
  // The six lines add up to 2 + 32 + 25 + 30 + 32 + 1 = 122 bytes, counting the newline that ends
  // each of the first five.
  EXPECT_EQ(text.size(), 122u);
  // The round trip uses both ends of the 32-bit range, so neither writing nor reading may clamp a
  // value or pass it through a signed type.
  EXPECT_EQ(parse(serialise({true, 4294967295u, 0, true})), (UserConfig{true, 4294967295u, 0, true}));
}

// The variable is read afresh on each call: the path changes with every setenv here, so
// config_path must not cache its first answer.
TEST(SettingsFile, PathFollowsVaultDirThenHome) {
  testing::TempHome home;
  EXPECT_EQ(config_path(), home.zelk() / "config.json");
  ::setenv("ZELK_VAULT_DIR", "/somewhere/else", 1);
  EXPECT_EQ(config_path(), std::filesystem::path("/somewhere/else/config.json"));
  ::setenv("ZELK_VAULT_DIR", "", 1);
  EXPECT_EQ(config_path(), std::filesystem::path("config.json"));
  ::setenv("ZELK_VAULT_DIR", "/bad\xff", 1);  // not UTF-8: ignored
  EXPECT_EQ(config_path(), home.zelk() / "config.json");
  ::unsetenv("ZELK_VAULT_DIR");
}

// The entries of `dir` whose names begin with `config.json.tmp`.
std::vector<std::string> temporaries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  // The prefix match catches both the bare name and names with a suffix such as
  // config.json.tmp.x1Y2z3, but not config.json.lock. The iterator throws if the folder does not
  // exist, so call this only once the folder has been made.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("config.json.tmp")) out.push_back(name);
  }
  return out;
}

TEST(SettingsFile, SaveCreatesFoldersAndReplacesAtomically) {
  testing::TempHome home;
  // Neither "new" nor "vault" exists yet, so the save has to create two levels of folders.
  const auto dir = home.path() / "new" / "vault";
  ::setenv("ZELK_VAULT_DIR", dir.c_str(), 1);
  // A missing folder is no error for a reader; it gives the defaults.
  EXPECT_EQ(load(), kDefaults);
  // The umask is fixed for the save so that the 0644 expected below does not depend on the shell
  // that started the tests.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(save({false, 120, 90, false}).has_value());
  ::umask(mask);
  EXPECT_EQ(testing::read_file(dir / "config.json"), serialise({false, 120, 90, false}));
  struct stat st {};
  // lstat looks at the entry itself, so a link to a regular file would not pass for one.
  ASSERT_EQ(::lstat((dir / "config.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(temporaries(dir).empty());
  EXPECT_EQ(load().idle_lock_secs, 120u);
  ::unsetenv("ZELK_VAULT_DIR");
}

// What may stand in the settings folder before a save: links where the
// temporary or the file go, and temporaries left by a save that never
// finished. The save writes a new regular file, writes through no link,
// and leaves no temporary behind.
TEST(SettingsFile, SaveNeverWritesThroughLinksAndCleansStaleTemporaries) {
  struct Case {
    const char* what;
    const char* entry;      // the name made in the settings folder
    bool link;              // a link to `elsewhere`, else a regular file
    bool elsewhere_exists;  // the file the link points to exists
  };
  const Case cases[] = {
      {"link at the old fixed temporary name", "config.json.tmp", true, true},
      {"dangling link at the old fixed temporary name", "config.json.tmp", true, false},
      {"link at a unique temporary name", "config.json.tmp.AAAAAA", true, true},
      {"stale temporary of the old fixed name", "config.json.tmp", false, false},
      {"stale temporary of a unique name", "config.json.tmp.x1Y2z3", false, false},
      {"the settings file itself a link", "config.json", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    const auto dir = home.zelk();
    const auto elsewhere = home.path() / "somefile";
    std::filesystem::create_directories(dir);
    // With elsewhere_exists false the link below is still made, and dangles. Writing through it
    // would create the target, which is what the check after the save looks for.
    if (c.elsewhere_exists) testing::write_file(elsewhere, "keep me");
    if (c.link) {
      std::filesystem::create_symlink(elsewhere, dir / c.entry);
    } else {
      // The stale file is far longer than the settings text, so reusing it without cutting it
      // short would leave a tail of x after the closing brace.
      testing::write_file(dir / c.entry, std::string(4096, 'x'));
    }

    const UserConfig wanted{true, 60, 30, true};
    // The callback replaces the whole struct, so the result does not depend on what update read
    // beforehand. That matters in the last row, where config.json leads to the text "keep me".
    ASSERT_TRUE(update([&](UserConfig& cfg) { cfg = wanted; }).has_value());

    struct stat st {};
    ASSERT_EQ(::lstat((dir / "config.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(testing::read_file(dir / "config.json"), serialise(wanted));
    if (c.elsewhere_exists) {
      EXPECT_EQ(testing::read_file(elsewhere), "keep me");
    } else {
      // symlink_status does not follow links, so this fails if anything at all has appeared under
      // that name.
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(elsewhere)));
    }
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    EXPECT_EQ(load(), wanted);
  }
}

TEST(SettingsFile, SaveFailuresNameTheStepAndKeepTheOldFile) {
  testing::TempHome home;
  const auto dir = home.path() / "v";
  ::setenv("ZELK_VAULT_DIR", dir.c_str(), 1);
  ASSERT_TRUE(save({false, 300, 90, false}).has_value());
  // The text is kept to show that a save failing at the lock leaves the earlier file byte for byte
  // as it was.
  const std::string old_text = testing::read_file(dir / "config.json");

  // The lock file cannot be opened (a folder stands in its place).
  std::filesystem::remove(dir / "config.json.lock");
  std::filesystem::create_directories(dir / "config.json.lock" / "x");
  auto r = save({true, 60, 90, true});
  ASSERT_FALSE(r.has_value());
  // rfind with position 0 tests for a prefix. The system's own error text follows the colon and is
  // left out of the comparison.
  EXPECT_EQ(r.error().rfind("lock \"" + (dir / "config.json.lock").string() + "\": ", 0), 0u) << r.error();
  EXPECT_EQ(testing::read_file(dir / "config.json"), old_text);
  std::filesystem::remove_all(dir / "config.json.lock");

  // The rename fails (the target is a folder that is not empty): the
  // temporary file is removed again.
  std::filesystem::remove(dir / "config.json");
  std::filesystem::create_directories(dir / "config.json" / "x");
  r = save({true, 60, 90, true});
  ASSERT_FALSE(r.has_value());
  // The temporary's name has a suffix that cannot be known beforehand, so the message is checked
  // in two pieces: up to "tmp." here, and from the closing quote to the target path below.
  EXPECT_EQ(r.error().rfind("rename \"" + (dir / "config.json.tmp.").string(), 0), 0u) << r.error();
  EXPECT_NE(r.error().find("\" -> \"" + (dir / "config.json").string() + "\": "), std::string::npos) << r.error();
  EXPECT_TRUE(temporaries(dir).empty());

  // The folder cannot be made.
  testing::write_file(home.path() / "plain", "x");
  ::setenv("ZELK_VAULT_DIR", (home.path() / "plain" / "d").c_str(), 1);
  // The parent, "plain", is a regular file, so no folder can be made below it. The error names the
  // full folder asked for, not the parent that blocked it.
  r = save(kDefaults);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("mkdir \"" + (home.path() / "plain" / "d").string() + "\": ", 0), 0u) << r.error();
  ::unsetenv("ZELK_VAULT_DIR");
}

TEST(SettingsFile, ByteOrderMarkInTheFileReadsAsDefaults) {
  testing::TempHome home;
  // Both values differ from the defaults (120 against 900, true against false), so skipping the
  // mark and reading on would be noticed.
  testing::write_file(home.zelk() / "config.json", "\xEF\xBB\xBF{\"idle_lock_secs\":120,\"screen_record_block\":true}");
  EXPECT_EQ(load(), kDefaults);
}

TEST(SettingsFile, SomethingOtherThanAFileReadsAsDefaults) {
  testing::TempHome home;
  const auto path = home.zelk() / "config.json";
  // A folder where the file should be: the defaults, and a save fails.
  std::filesystem::create_directories(path);
  EXPECT_EQ(load(), kDefaults);
  auto r = save({true, 60, 90, true});
  ASSERT_FALSE(r.has_value());
  // The failure comes only at the rename, so the lock and the temporary file were managed before
  // it.
  EXPECT_EQ(r.error().rfind("rename \"", 0), 0u) << r.error();
  EXPECT_TRUE(std::filesystem::is_directory(path));
  std::filesystem::remove_all(path);

  // A named pipe nobody writes to: the defaults at once, no waiting.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // A plain blocking open of a pipe for reading waits until a writer appears, so a load that did
  // that would hang here instead of failing.
  EXPECT_EQ(load(), kDefaults);
}

TEST(SettingsFile, ConcurrentUpdatesLoseNothing) {
  testing::TempHome home;
  constexpr int kThreads = 4, kEach = 40;
  std::atomic<int> failed{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // The lambda captures by reference, which holds because the threads are joined before failed
    // goes out of scope.
    writers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        if (!update([](UserConfig& c) { ++c.otp_live_window_secs; })) ++failed;
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failed, 0);
  // There is no file at first, so counting starts at the default 90, and 4 threads times 40 steps
  // must end at 250. Two updates that read the same old value would leave the total lower, so
  // reading, changing and writing must happen under one lock.
  EXPECT_EQ(load().otp_live_window_secs, 90u + kThreads * kEach);
  EXPECT_TRUE(temporaries(home.zelk()).empty());
}

TEST(SettingsFile, ReadersSeeOnlyWholeFilesWhileWritersRun) {
  testing::TempHome home;
  // The file must exist before the reader starts, because a read that found nothing would match
  // neither of the two allowed texts.
  ASSERT_TRUE(save(kDefaults).has_value());
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string t = testing::read_file(home.zelk() / "config.json");
      // The two texts differ in length and in all four values, so a file cut short or mixed from
      // both equals neither and is counted.
      if (t != serialise(kDefaults) && t != serialise({true, 86400, 600, true})) ++bad;
    }
  });
  // Even rounds write the changed settings and odd rounds the defaults, so each save really alters
  // the content under the reader.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(save(i % 2 ? kDefaults : UserConfig{true, 86400, 600, true}).has_value());
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace orvanta::config
