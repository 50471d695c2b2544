#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "zelk/browser_setup/browsers.hpp"
#include "zelk/testing/temp_dir.hpp"

namespace zelk::browser_setup {
namespace {

using zelk::testing::TempDir;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const fs::path& p, std::string_view text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(p, perms);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

ino_t inode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// Files in the folder other than the manifest (a temporary file left behind).
std::vector<std::string> strays(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename() != kManifestFile) out.push_back(e.path().filename());
  return out;
}

struct Fixture : ::testing::Test {
  TempDir tmp{"browser-setup-test"};
  fs::path home = tmp.path() / "home";
  fs::path host = tmp.path() / "bin" / "zelk-browser-host";
  Where where{home, {}};

  void SetUp() override {
    fs::create_directories(home);
    write(host, "#!/bin/sh\n", fs::perms::owner_all);
  }
  fs::path data(std::string_view id) { return browser(id)->data_dir(home); }
  fs::path manifest(std::string_view id) { return browser(id)->manifest_path(home); }
};

TEST(Manifest, ExactBytesAndEscaping) {
  const std::string origin(allowed_origin());
  EXPECT_EQ(manifest_bytes("/opt/orvanta/bin/zelk-browser-host"),
            "{\n"
            "  \"allowed_origins\": [\n"
            "    \"" + origin + "\"\n"
            "  ],\n"
            "  \"description\": \"Orvanta browser autofill\",\n"
            "  \"name\": \"com.orvanta.browser\",\n"
            "  \"path\": \"/opt/orvanta/bin/zelk-browser-host\",\n"
            "  \"type\": \"stdio\"\n"
            "}\n");
  // Quote, backslash, control characters escaped; "/" and non-ASCII as they
  // are; invalid UTF-8 replaced.
  const std::string odd = manifest_bytes("/a\"b\\c\td\x01/é\xff");
  EXPECT_NE(odd.find(R"("path": "/a\"b\\c\td\u0001/é)" "\xEF\xBF\xBD\""), std::string::npos) << odd;
  EXPECT_EQ(origin.size(), 52u);
  EXPECT_EQ("chrome-extension://" + std::string(extension_id()) + "/", origin);
}

TEST(Browsers, TableAndLinuxFolders) {
  std::vector<std::string> ids;
  for (const auto& b : browsers()) ids.emplace_back(b.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"chrome", "chrome_beta", "chromium", "edge", "brave", "atlas"}));
  EXPECT_EQ(browser("chromium")->manifest_path("/home/u"),
            fs::path("/home/u/.config/chromium/NativeMessagingHosts/com.orvanta.browser.json"));
  EXPECT_EQ(browser("brave")->data_dir("/home/u"), fs::path("/home/u/.config/BraveSoftware/Brave-Browser"));
  EXPECT_EQ(browser("chrome_beta")->data_dir("/home/u"), fs::path("/home/u/.config/google-chrome-beta"));
  EXPECT_EQ(browser("Chrome"), nullptr);
  EXPECT_EQ(browser(""), nullptr);
  // Every browser with a Linux build has at least one executable the host
  // accepts as its parent, so "installed" and "trusted" agree.
  for (const auto& b : browsers()) {
    bool listed = false;
    for (const auto& e : browser_host::trust::known_browsers()) listed = listed || e.browser == b.label;
    EXPECT_EQ(listed, b.linux_build) << b.id;
  }
}

TEST_F(Fixture, InstallWritesOnlyWhereTheBrowserHasRun) {
  fs::create_directories(data("chromium"));
  fs::create_directories(data("brave"));
  fs::create_directories(data("atlas"));  // no Linux build: never written

  auto results = install(where, host);
  ASSERT_TRUE(results) << results.error().message;
  std::vector<std::pair<std::string, std::string_view>> got;
  for (const auto& r : *results) got.emplace_back(r.id, to_string(r.result));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string_view>>{{"chrome", "not_found"},
                                                                         {"chrome_beta", "not_found"},
                                                                         {"chromium", "written"},
                                                                         {"edge", "not_found"},
                                                                         {"brave", "written"},
                                                                         {"atlas", "not_found"}}));
  EXPECT_EQ((*results)[2].path, manifest("chromium").native());
  for (const char* id : {"chromium", "brave"}) {
    EXPECT_EQ(read(manifest(id)), manifest_bytes(host));
    EXPECT_EQ(mode_of(manifest(id).parent_path()), 0700u);
    EXPECT_EQ(mode_of(manifest(id)), 0644u);
    EXPECT_TRUE(strays(manifest(id).parent_path()).empty());
  }
  EXPECT_FALSE(fs::exists(data("chrome")));
  EXPECT_FALSE(fs::exists(browser("atlas")->manifest_dir(home)));
}

TEST_F(Fixture, SecondInstallLeavesIdenticalManifestsAloneAndReplacesOthers) {
  fs::create_directories(data("chromium"));
  fs::create_directories(data("edge"));
  ASSERT_TRUE(install(where, host));
  const ino_t before = inode_of(manifest("chromium"));

  // Same content with CRLF line ends: only identical bytes count.
  std::string crlf;
  for (char ch : manifest_bytes(host)) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  write(manifest("edge"), crlf);

  auto again = install(where, host);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[2].result, InstallResult::Result::unchanged);
  EXPECT_EQ((*again)[2].path, manifest("chromium").native());
  EXPECT_EQ(inode_of(manifest("chromium")), before);
  EXPECT_EQ((*again)[3].result, InstallResult::Result::written);
  EXPECT_EQ(read(manifest("edge")), manifest_bytes(host));
}

TEST_F(Fixture, UnusableHostRefusesTheWholeInstall) {
  fs::create_directories(data("chromium"));
  write(tmp.path() / "bin" / "plain", "data");
  const struct {
    fs::path host;
    SetupError::Kind kind;
    std::string message;
  } cases[] = {
      {"", SetupError::Kind::invalid_input, "host path must be absolute: "},
      {"bin/zelk-browser-host", SetupError::Kind::invalid_input, "host path must be absolute: bin/zelk-browser-host"},
      {tmp.path() / "missing", SetupError::Kind::not_found,
       "host binary missing or not executable: " + (tmp.path() / "missing").native()},
      {tmp.path() / "bin" / "plain", SetupError::Kind::not_found,
       "host binary missing or not executable: " + (tmp.path() / "bin" / "plain").native()},
      {tmp.path() / "bin", SetupError::Kind::not_found,
       "host binary missing or not executable: " + (tmp.path() / "bin").native()},
  };
  for (const auto& c : cases) {
    auto r = install(where, c.host);
    ASSERT_FALSE(r) << c.host;
    EXPECT_EQ(r.error().kind, c.kind) << c.host;
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_FALSE(fs::exists(browser("chromium")->manifest_dir(home)));
}

TEST_F(Fixture, OneBrowserFailingLeavesTheOthersAndNoTemporaryFile) {
  fs::create_directories(data("chrome"));
  fs::create_directories(data("chromium"));
  fs::create_directories(data("brave"));
  // chrome: the manifest folder is a file; chromium: the manifest's own
  // name is taken by a folder, so the final rename fails.
  write(browser("chrome")->manifest_dir(home), "not a folder");
  fs::create_directories(manifest("chromium"));

  auto results = install(where, host);
  ASSERT_TRUE(results);
  EXPECT_EQ((*results)[0].result, InstallResult::Result::failed);
  EXPECT_FALSE((*results)[0].error.empty());
  EXPECT_EQ((*results)[2].result, InstallResult::Result::failed);
  EXPECT_NE((*results)[2].error.find("rename"), std::string::npos) << (*results)[2].error;
  EXPECT_EQ((*results)[4].result, InstallResult::Result::written);
  EXPECT_TRUE(strays(browser("chromium")->manifest_dir(home)).empty());
  EXPECT_TRUE(fs::is_directory(manifest("chromium")));
}

TEST_F(Fixture, ConcurrentInstallsNeverTearTheManifest) {
  fs::create_directories(data("chromium"));
  write(tmp.path() / "bin" / "other-host", "#!/bin/sh\n", fs::perms::owner_all);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        auto r = install(where, i % 2 ? host : tmp.path() / "bin" / "other-host");
        ASSERT_TRUE(r);
        EXPECT_NE((*r)[2].result, InstallResult::Result::failed) << (*r)[2].error;
      }
    });
  }
  for (auto& t : threads) t.join();
  const std::string final_bytes = read(manifest("chromium"));
  EXPECT_TRUE(final_bytes == manifest_bytes(host) || final_bytes == manifest_bytes(tmp.path() / "bin" / "other-host"));
  EXPECT_TRUE(strays(browser("chromium")->manifest_dir(home)).empty());
}

std::string manifest_json(std::string_view name, std::vector<std::string> origins, std::string_view path) {
  std::string out = "{\"name\":\"" + std::string(name) + "\",\"allowed_origins\":[";
  for (std::size_t i = 0; i < origins.size(); ++i) out += (i ? ",\"" : "\"") + origins[i] + "\"";
  return out + "],\"path\":\"" + std::string(path) + "\",\"type\":\"stdio\"}  \n";
}

TEST_F(Fixture, StateChecksNameOriginAndHost) {
  fs::create_directories(data("chromium"));
  const std::string origin(allowed_origin());
  const std::string h = host.native();
  const std::string other = "chrome-extension://" + std::string(32, 'a') + "/";
  const struct {
    std::string content;
    std::optional<fs::path> expected;
    bool ok;
    std::optional<std::string> host_path;
  } cases[] = {
      {manifest_json("com.orvanta.browser", {origin}, h), host, true, h},
      {manifest_json("com.orvanta.browser", {other, origin}, h), host, true, h},
      {manifest_json("com.orvanta.browser", {other}, h), host, false, h},
      {manifest_json("com.other.host", {origin}, h), host, false, h},
      {manifest_json("com.orvanta.browser", {origin}, h), std::nullopt, true, h},
      // The same place spelled with "//", "." and a trailing "/".
      {manifest_json("com.orvanta.browser", {origin}, h), fs::path(tmp.path().native() + "//bin/./zelk-browser-host/"), true, h},
      {manifest_json("com.orvanta.browser", {origin}, h), tmp.path() / "elsewhere" / "zelk-browser-host", false, h},
      {manifest_json("com.orvanta.browser", {origin}, "/nonexistent/host"), std::nullopt, false, "/nonexistent/host"},
      {"{\"name\":\"com.orvanta.browser\",\"allowed_origins\":[\"" + origin + "\"],\"path\":7}", std::nullopt, false, std::nullopt},
      {"{\"name\":\"com.orvanta.browser\"} trailing", std::nullopt, false, std::nullopt},
      {"[1,2]", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    write(manifest("chromium"), c.content);
    const BrowserState s = browser_state(*browser("chromium"), where, c.expected);
    EXPECT_TRUE(s.found);
    EXPECT_TRUE(s.manifest_installed);
    EXPECT_EQ(s.manifest_ok, c.ok) << c.content;
    EXPECT_EQ(s.host_path, c.host_path) << c.content;
  }
}

TEST_F(Fixture, StatusReportsInstalledBrowsersFromTheirExecutables) {
  write(tmp.path() / "opt" / "brave", "#!/bin/sh\n", fs::perms::owner_all);
  write(tmp.path() / "opt" / "chromium", "not executable");
  fs::create_symlink(tmp.path() / "opt" / "brave", tmp.path() / "opt" / "edge-link");
  const std::string brave = (tmp.path() / "opt" / "brave").native();
  const std::string chromium = (tmp.path() / "opt" / "chromium").native();
  const std::string edge = (tmp.path() / "opt" / "edge-link").native();
  const std::string missing = (tmp.path() / "opt" / "chrome").native();
  const Executable exes[] = {{"Google Chrome", missing}, {"Chromium", chromium}, {"Microsoft Edge", edge}, {"Brave", brave}};
  fs::create_directories(data("edge"));

  const auto states = status(Where{home, exes}, host);
  ASSERT_EQ(states.size(), 6u);
  std::vector<std::tuple<std::string, bool, bool, bool>> got;  // id, found, app, manifest
  for (const auto& s : states) got.emplace_back(s.id, s.found, s.app_installed, s.manifest_installed);
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, bool, bool, bool>>{{"chrome", false, false, false},
                                                                           {"chrome_beta", false, false, false},
                                                                           {"chromium", false, false, false},
                                                                           {"edge", true, true, false},
                                                                           {"brave", false, true, false},
                                                                           {"atlas", false, false, false}}));
  EXPECT_EQ(states[0].manifest_path, manifest("chrome").native());
  EXPECT_EQ(states[5].label, "ChatGPT Atlas");
}

}  // namespace
}  // namespace zelk::browser_setup
