// Generated export files for the import benchmarks: ordinary exports of
// every format grown to a size, and crafted ones (millions of minimal rows
// or empty items, rows just long enough for their items to fit).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "zelk/import/import.hpp"
#include "zip_writer.hpp"

namespace import_bench {

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kMax = zelk::import::kMaxFileSize;

// A figure of this process's /proc/self/status line `key` (e.g. "VmHWM:"),
// in KiB; 0 when absent.
inline std::uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return 0;
}

// Appends entries made by `entry(i)` to `out` until it holds `target` bytes
// (leaving room for `tail`).
inline void grow(std::string& out, std::uint64_t target, std::size_t tail,
          const std::function<void(std::string&, std::size_t)>& entry) {
  out.reserve(target);
  for (std::size_t i = 0;; ++i) {
    const std::size_t before = out.size();
    entry(out, i);
    if (out.size() + tail > target) {
      out.resize(before);
      return;
    }
  }
}

inline std::string bitwarden_json(std::uint64_t target) {
  std::string s = R"({"encrypted":false,"folders":[{"id":"f1","name":"Work"}],"items":[)";
  grow(s, target, 2, [](std::string& o, std::size_t i) {
    const std::string n = std::to_string(i);
    if (i) o += ',';
    o += R"({"id":"0f9d)" + n + R"(","organizationId":null,"folderId":"f1","type":1,"reprompt":0,"name":"Site )" + n +
         R"(","notes":"Account notes for site )" + n +
         R"(","favorite":false,"login":{"uris":[{"match":null,"uri":"https://login.site)" + n +
         R"(.example.com/signin"}],"username":"user)" + n + R"(@example.com","password":"Pa55-word-)" + n +
         R"(-xyzzy","totp":"JBSWY3DPEHPK3PXP"},"fields":[{"name":"PIN","value":")" + n +
         R"(","type":1,"linkedId":null}],"collectionIds":null,"revisionDate":"2024-03-01T10:00:00.000Z",)"
         R"("creationDate":"2024-03-01T10:00:00.000Z","deletedDate":null})";
  });
  return s + "]}";
}

inline std::string bitwarden_csv(std::uint64_t target) {
  std::string s = "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n";
  grow(s, target, 0, [](std::string& o, std::size_t i) {
    const std::string n = std::to_string(i);
    o += "Work,,login,Site " + n + ",Account notes for site " + n + ",PIN: " + n + ",0,https://login.site" + n +
         ".example.com/signin,user" + n + "@example.com,Pa55-word-" + n + "-xyzzy,JBSWY3DPEHPK3PXP\n";
  });
  return s;
}

inline std::string onepassword_csv(std::uint64_t target) {
  std::string s = "Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes\n";
  grow(s, target, 0, [](std::string& o, std::size_t i) {
    const std::string n = std::to_string(i);
    o += "Site " + n + ",https://login.site" + n + ".example.com/signin,user" + n + "@example.com,Pa55-word-" + n +
         "-xyzzy,otpauth://totp/Site:user?secret=JBSWY3DPEHPK3PXP,false,false,work,Account notes for site " + n +
         "\n";
  });
  return s;
}

inline std::string browser_csv(std::uint64_t target) {
  std::string s = "name,url,username,password,note\n";
  grow(s, target, 0, [](std::string& o, std::size_t i) {
    const std::string n = std::to_string(i);
    o += "Site " + n + ",https://login.site" + n + ".example.com/signin,user" + n + "@example.com,\"Pa55,word\"\"" +
         n + "\",Account notes for site " + n + "\n";
  });
  return s;
}

// A 1PUX archive whose document is `target` bytes, deflated.
inline std::string onepux(std::uint64_t target) {
  std::string s = R"({"accounts":[{"attrs":{"name":"Me"},"vaults":[{"attrs":{"uuid":"v1","name":"Personal"},"items":[)";
  grow(s, target, 6, [](std::string& o, std::size_t i) {
    const std::string n = std::to_string(i);
    if (i) o += ',';
    o += R"({"uuid":"u)" + n + R"(","favIndex":0,"state":"active","categoryUuid":"001","details":{"loginFields":[)"
         R"({"value":"user)" + n + R"(@example.com","name":"username","fieldType":"T","designation":"username"},)"
         R"({"value":"Pa55-word-)" + n + R"(","name":"password","fieldType":"P","designation":"password"}],)"
         R"("notesPlain":"Account notes for site )" + n + R"(","sections":[{"title":"Extra","fields":[)"
         R"({"title":"PIN","id":"pin)" + n + R"(","value":{"concealed":"1234"}}]}]},"overview":{"urls":[{"url":)"
         R"("https://login.site)" + n + R"(.example.com/signin"}],"title":"Site )" + n + R"(","url":"https://login.site)" +
         n + R"(.example.com/signin","tags":["work"]}})";
  });
  s += "]}]}]}";
  return zelk::import::testing::make_zip({{"export.data", s, 8}});
}

// Crafted: the smallest rows a CSV export can hold, and empty JSON items.
inline std::string minimal_csv(std::uint64_t target) {
  std::string s = "name,password\n";
  grow(s, target, 0, [](std::string& o, std::size_t) { o += "a,b\n"; });
  return s;
}

inline std::string empty_items(std::uint64_t target) {
  std::string s = R"({"items":[)";
  grow(s, target, 2, [](std::string& o, std::size_t i) { o += i ? ",{}" : "{}"; });
  return s + "]}";
}

// Crafted: rows of a name and a short password, just long enough that their
// items fit the entry budget, while their preview entries are the largest.
inline std::string short_rows(std::uint64_t target) {
  std::string s = "name,password\n";
  grow(s, target, 0, [](std::string& o, std::size_t i) {
    char row[64];
    std::snprintf(row, sizeof row, "entry title number %08zu,pw\n", i);
    o += row;
  });
  return s;
}

struct Case {
  std::string name;
  std::uint64_t target;
  std::function<std::string(std::uint64_t)> make;
  bool crafted = false;
  // The size the peak is set against: a 1PUX archive's document.
  bool archive() const { return name.find("1pux") != std::string::npos; }
};

inline std::vector<Case> cases() {
  return {
      {"bitwarden.json 50MB", 50'000'000, bitwarden_json},
      {"bitwarden.csv 50MB", 50'000'000, bitwarden_csv},
      {"1password.csv 50MB", 50'000'000, onepassword_csv},
      {"browser.csv 50MB", 50'000'000, browser_csv},
      {"export.1pux 120MB doc", 120 * kMiB, onepux},
      {"minimal.csv 5MB", 5'000'000, minimal_csv, true},
      {"empty-items.json 5MB", 5'000'000, empty_items, true},
      {"short-rows.csv 50MB", 50'000'000, short_rows, true},
      {"bitwarden.json 256MiB", kMax, bitwarden_json},
      {"bitwarden.csv 256MiB", kMax, bitwarden_csv},
      {"1password.csv 256MiB", kMax, onepassword_csv},
      {"browser.csv 256MiB", kMax, browser_csv},
      {"minimal.csv 256MiB", kMax, minimal_csv, true},
      {"empty-items.json 256MiB", kMax, empty_items, true},
      {"short-rows.csv 256MiB", kMax, short_rows, true},
  };
}

}  // namespace import_bench
