// The browser setup commands through the command handler, in a private home
// with the application's folder standing in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_paths.hpp"
#include "bridge/dispatch.hpp"
#include "support.hpp"
#include "zelk/browser_setup/browsers.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
namespace json = zelk::proto::json;
namespace setup = zelk::browser_setup;
using platform::AnswerKind;

// Runs the browser setup commands through the headless bridge inside a temporary home, and
// compares their replies with exact JSON text and with the files left on disk. SetUp points the
// application's executable folder at `prefix/bin`, from which the commands derive both the host
// program's path and the extension folder. Browsers are simulated by creating their configuration
// folders under the home before a command runs. The host program is absent until a test calls
// `place_host`, so a test chooses between the working and the failing path by calling it or not.
struct BrowserSetup : ::testing::Test {
  testing::TempHome home;
  fs::path prefix = home.path() / "prefix";
  fs::path host = prefix / "bin" / "zelk-browser-host";
  fs::path extension = prefix / "share" / "orvanta" / "browser-extension";

  void SetUp() override {
    fs::create_directories(prefix / "bin");
    app_paths::override_executable_dir(prefix / "bin");
  }
  // The override is process-wide state, so it has to be dropped here or the next test would
  // inherit a folder that belonged to this one.
  void TearDown() override { app_paths::override_executable_dir(std::nullopt); }

  void place_host() {
    testing::write_file(host, "#!/bin/sh\n");
    // The execute bit matters as much as the file: install refuses a host that is missing or not
    // executable. Permissions are replaced, not added, leaving the owner alone with read, write
    // and execute.
    fs::permissions(host, fs::perms::owner_all);
  }
  platform::Answer invoke(std::string_view command, std::string_view args = "{}") {
    return bridge::invoke_headless(command, args);
  }
  // ASSERT macros cannot be used in a function that returns a value, so a wrong kind or unparsable
  // body is recorded as a failure and a default Value is returned.
  json::Value ok_json(std::string_view command, std::string_view args = "{}") {
    auto a = invoke(command, args);
    EXPECT_EQ(a.kind, AnswerKind::ok) << a.body;
    auto v = json::parse_reply(a.body);
    EXPECT_TRUE(v) << a.body;
    return v ? std::move(*v) : json::Value();
  }
};

// Builds the exact error body to compare with. Only the message goes through JSON escaping; `code`
// is pasted in as it stands and must need none.
std::string local_error(std::string_view code, std::string_view message) {
  std::string out = R"({"code":")" + std::string(code) + R"(","kind":"local","message":)";
  json::write_string(out, message);
  return out + "}";
}

TEST_F(BrowserSetup, InstallThenStatusShowsTheManifestPointingAtThisHost) {
  place_host();
  // These two folders are what makes chromium and chrome count as found; the other four browsers
  // have none and come back as not_found.
  fs::create_directories(home.path() / ".config" / "chromium");
  fs::create_directories(home.path() / ".config" / "google-chrome");
  const std::string chromium_manifest =
      (home.path() / ".config/chromium/NativeMessagingHosts/com.orvanta.browser.json").native();
  const std::string chrome_manifest =
      (home.path() / ".config/google-chrome/NativeMessagingHosts/com.orvanta.browser.json").native();

  const auto installed = invoke("browser_setup_install");
  ASSERT_EQ(installed.kind, AnswerKind::ok) << installed.body;
  // The order of entries is part of the expectation: chrome, chrome_beta, chromium, edge, brave,
  // atlas. The status checks below index by it, so chromium is 2, edge 3 and atlas 5. A not_found
  // entry carries no path.
  EXPECT_EQ(installed.body, R"([{"result":"written","id":"chrome","path":")" + chrome_manifest +
                                R"("},{"result":"not_found","id":"chrome_beta"},{"result":"written","id":"chromium","path":")" +
                                chromium_manifest +
                                R"("},{"result":"not_found","id":"edge"},{"result":"not_found","id":"brave"},)"
                                R"({"result":"not_found","id":"atlas"}])");
  EXPECT_EQ(testing::read_file(chromium_manifest), setup::manifest_bytes(host));
  // The manifest on disk already matches, so a repeated install reports it as unchanged instead of
  // written.
  EXPECT_NE(invoke("browser_setup_install").body.find(R"({"result":"unchanged","id":"chromium")"), std::string::npos);

  const json::Value status = ok_json("browser_setup_status");
  EXPECT_TRUE(status.find("supported")->as_bool());
  EXPECT_EQ(status.find("host_path")->as_string(), host.native());
  EXPECT_TRUE(status.find("host_present")->as_bool());
  EXPECT_EQ(status.find("extension_dir")->as_string(), extension.native());
  // The extension path is reported even though nothing has created the folder yet.
  EXPECT_FALSE(status.find("extension_present")->as_bool());
  EXPECT_EQ(status.find("extension_id")->as_string(), setup::extension_id());
  const auto& browsers = status.find("browsers")->as_array();
  ASSERT_EQ(browsers.size(), 6u);
  const json::Value& chromium = browsers[2];
  std::vector<std::string> keys;
  for (const auto& [k, v] : chromium.as_object()) keys.push_back(k);
  // Comparing vectors pins the order of the keys as well as their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "found", "app_installed", "manifest_installed",
                                            "manifest_ok", "manifest_path", "host_path"}));
  EXPECT_EQ(chromium.find("id")->as_string(), "chromium");
  EXPECT_TRUE(chromium.find("found")->as_bool());
  // Whether the application itself is installed depends on the machine running the test, so the
  // expected value comes from the same lookup, not from a constant.
  EXPECT_EQ(chromium.find("app_installed")->as_bool(), setup::browser("chromium")->app_path({}).has_value());
  EXPECT_TRUE(chromium.find("manifest_ok")->as_bool());
  EXPECT_EQ(chromium.find("host_path")->as_string(), host.native());
  // Edge has no manifest to read a host from, so its host_path is null, not missing.
  EXPECT_TRUE(browsers[3].find("host_path")->is_null());
  EXPECT_FALSE(browsers[5].find("found")->as_bool());

  // Another copy of the application: the manifests point elsewhere.
  app_paths::override_executable_dir(home.path() / "other");
  // The manifest file is untouched and still names the host under `prefix/bin`, while the expected
  // host is now under `other`. It therefore stays installed but is no longer ok.
  const json::Value moved = ok_json("browser_setup_status");
  EXPECT_FALSE(moved.find("host_present")->as_bool());
  EXPECT_FALSE(moved.find("browsers")->as_array()[2].find("manifest_ok")->as_bool());
  EXPECT_TRUE(moved.find("browsers")->as_array()[2].find("manifest_installed")->as_bool());
}

TEST_F(BrowserSetup, InstallWithoutTheHostProgramTouchesNothing) {
  // With a browser present there is something install could write, which shows that the host check
  // comes before any folder is created.
  fs::create_directories(home.path() / ".config" / "chromium");
  EXPECT_EQ(invoke("browser_setup_install").body,
            local_error("host_missing", "host binary missing or not executable: " + host.native()));
  EXPECT_FALSE(fs::exists(home.path() / ".config" / "chromium" / "NativeMessagingHosts"));

  testing::write_file(extension / "manifest.json", "{}");
  const json::Value status = ok_json("browser_setup_status");
  EXPECT_EQ(status.find("host_path")->as_string(), host.native());
  EXPECT_FALSE(status.find("host_present")->as_bool());
  EXPECT_TRUE(status.find("extension_present")->as_bool());
}

TEST_F(BrowserSetup, OpeningPagesAndFoldersReportsWhatFailed) {
  // Ids are matched exactly: `Chrome` fails although `chrome` is known, and an empty id is an
  // error, unlike the absent key tried below.
  for (const char* id : {"Chrome", "", "firefox"}) {
    std::string args = R"({"browser":)";
    json::write_string(args, id);
    EXPECT_EQ(invoke("browser_open_extensions_page", args + "}").body,
              local_error("bad_argument", "unknown browser `" + std::string(id) + "`"));
  }
  // Atlas passes the id check and fails only at the opening step, whose message uses the display
  // name instead of the id.
  EXPECT_EQ(invoke("browser_open_extensions_page", R"({"browser":"atlas"})").body,
            local_error("open_failed", "could not open ChatGPT Atlas"));
  EXPECT_EQ(invoke("browser_open_extensions_page", "{}").kind, AnswerKind::text);

  // The extension folder is not there: the file manager cannot show it.
  EXPECT_EQ(invoke("browser_reveal_extension_folder").body,
            local_error("open_failed", "Finder could not reveal the folder"));
}

}  // namespace
}  // namespace orvanta
