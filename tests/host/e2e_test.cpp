// The built zelk-browser-host, run as a browser runs it: a parent process
// writing native-messaging frames to its standard input, against the fake
// daemon.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_process.hpp"
#include "zelk/browser_host/trust.hpp"
#include "zelk/testing/fake_daemon.hpp"

using namespace zelk::browser_host;
using namespace zelk::browser_host::test;
using zelk::testing::FakeDaemon;
using zelk::testing::Reply;
namespace fs = std::filesystem;

namespace {

const std::string kStatusUnlocked = R"({"kind":"status","protocol_version":13,"unlocked":true,"vault_path":"/v"})";

// Gives each test its own home directory and fake daemon. The host process learns of both through
// env(), and the tests check its replies, exit code, log file and the requests the daemon
// recorded.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs apart.
    home_ = fs::temp_directory_path() /
            ("zelk-host-e2e-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, since an old log would
    // add events to log_events().
    fs::remove_all(home_);
    fs::create_directories(home_ / ".zelk");
  }
  void TearDown() override { fs::remove_all(home_); }

  // Empty LC_ALL and LC_MESSAGES count as unset under POSIX rules, which leaves the Spanish LANG
  // to decide. The reply texts expected in these tests are English all the same.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.string()}, {"ZELK_SOCKET", daemon_.socket_path().string()}, {"LC_ALL", ""},
            {"LC_MESSAGES", ""}, {"LANG", "es_ES.UTF-8"}};
  }

  // The host started directly by this test (which is no browser).
  std::unique_ptr<HostProcess> direct(std::vector<std::string> args) {
    // The program path goes first because HostProcess takes the whole command line, program
    // included.
    args.insert(args.begin(), ZELK_HOST_PROGRAM);
    return std::make_unique<HostProcess>(args, env());
  }

  // The host started by the stand-in browser installed at a known path.
  std::unique_ptr<HostProcess> from_browser() {
    return std::make_unique<HostProcess>(
        std::vector<std::string>{ZELK_FAKE_BROWSER, ZELK_HOST_PROGRAM, "--parent-window=0",
                                 std::string(trust::allowed_origin())},
        env());
  }

  // Runs the whole install and start sequence with a harmless program. A failed setup exits with
  // 77 and not 0, so the tests that need a browser skip themselves.
  bool browser_available() {
    HostProcess probe({ZELK_FAKE_BROWSER, "/bin/true"}, {});
    return probe.wait() == 0;
  }

  std::vector<std::string> log_events() const {
    std::ifstream f(home_ / ".zelk" / "browser-host.log");
    std::vector<std::string> out;
    // For "12 pid=345 start" the second space is at index 10, so "start" remains. Later spaces
    // belong to the event and are kept. A line with fewer than two spaces is returned whole,
    // because npos + 1 wraps to 0.
    for (std::string line; std::getline(f, line);) {
      // "{seconds} pid={pid} {event}"
      const auto second_space = line.find(' ', line.find(' ') + 1);
      out.push_back(line.substr(second_space + 1));
    }
    return out;
  }

  fs::path home_;
  FakeDaemon daemon_;
};

TEST_F(EndToEnd, RefusesAParentThatIsNoBrowser) {
  auto host = direct({"--parent-window=0", std::string(trust::allowed_origin())});
  ASSERT_TRUE(host->send(R"({"id":"r1","type":"hello"})"));
  // The refusal carries the id "r1", so the host reads the first message before it answers and
  // gives up.
  EXPECT_EQ(host->receive(),
            R"({"code":"untrusted_parent","id":"r1","message":"the parent process is not a supported, signed browser","ok":false})");
  EXPECT_TRUE(host->output_ended());
  EXPECT_EQ(host->wait(), 1);
  EXPECT_EQ(log_events(), (std::vector<std::string>{"start", "refused code=untrusted_parent", "stop error"}));
  EXPECT_TRUE(daemon_.requests().empty());
}

TEST_F(EndToEnd, RefusesAnotherExtension) {
  // The parent is no browser here either, yet the extension is what gets reported, so that check
  // takes precedence.
  auto host = direct({"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"});
  ASSERT_TRUE(host->send("not json"));
  // The id is null because none can be read from "not json".
  EXPECT_EQ(host->receive(),
            R"({"code":"untrusted_extension","id":null,"message":"this extension is not allowed to use Orvanta","ok":false})");
  EXPECT_EQ(host->wait(), 1);

  auto silent = direct({});
  EXPECT_EQ(silent->wait(), 1);  // input ended: no reply
  // Both runs share one home directory, so the second appends its three events to the first run's
  // log.
  EXPECT_EQ(log_events(), (std::vector<std::string>{"start", "refused code=untrusted_extension", "stop error", "start",
                                                    "refused code=untrusted_extension", "stop error"}));
}

TEST_F(EndToEnd, ServesTheExtensionOfARealBrowser) {
  if (!browser_available()) GTEST_SKIP() << "needs root and mount namespaces for the stand-in browser";
  // One reply is enough: of the three messages below, only the hello gets as far as the daemon.
  daemon_.push(Reply::ok(kStatusUnlocked));
  auto host = from_browser();
  ASSERT_TRUE(host->send(R"({"id":"h1","type":"hello"})"));
  EXPECT_EQ(host->receive(), R"({"host_version":"1.7.1","id":"h1","ok":true,"protocol":1,"vault":"unlocked"})");
  // An unknown type is answered with its id, and the connection stays open for the next message.
  ASSERT_TRUE(host->send(R"({"id":"m","type":"nope"})"));
  EXPECT_EQ(host->receive(), R"({"code":"bad_request","id":"m","message":"malformed or unknown message","ok":false})");
  ASSERT_TRUE(host->send(R"({"id":"c","type":"candidates","origin":"ftp://x"})"));
  EXPECT_EQ(host->receive(), R"({"code":"bad_request","id":"c","message":"origin must be an http(s) origin","ok":false})");
  host->close_input();
  EXPECT_TRUE(host->output_ended());
  // Closed input is the normal way to stop and gives exit code 0 with "stop", in contrast to exit
  // code 1 with "stop error".
  EXPECT_EQ(host->wait(), 0);
  ASSERT_EQ(daemon_.requests().size(), 1u);
  EXPECT_NE(daemon_.requests()[0].body.find(R"("protocol_version":13,"method":{"method":"status"})"), std::string::npos)
      << daemon_.requests()[0].body;
  // Two bad_request replies were sent, but the log holds a single error event for them.
  EXPECT_EQ(log_events(), (std::vector<std::string>{"start", "error code=bad_request", "stop"}));
}

TEST_F(EndToEnd, EndsOnAnOverlongMessage) {
  if (!browser_available()) GTEST_SKIP() << "needs root and mount namespaces for the stand-in browser";
  auto host = from_browser();
  // One byte over the limit, 1048577. Only the four length bytes are sent, so the host must refuse
  // on the length alone and has no id to quote.
  const std::uint32_t too_long = 1024 * 1024 + 1;
  std::string prefix(4, '\0');
  std::memcpy(prefix.data(), &too_long, 4);
  ASSERT_TRUE(host->send_raw(prefix));
  EXPECT_EQ(host->receive(), R"({"code":"bad_request","id":null,"message":"message exceeds 1 MiB","ok":false})");
  EXPECT_EQ(host->wait(), 1);
  EXPECT_EQ(log_events(), (std::vector<std::string>{"start", "error code=bad_request oversize", "stop error"}));
}

TEST_F(EndToEnd, DaemonDownIsAnsweredAndServingGoesOn) {
  if (!browser_available()) GTEST_SKIP() << "needs root and mount namespaces for the stand-in browser";
  auto e = env();
  // Nothing ever listens at this path, and the home directory was emptied in SetUp.
  e["ZELK_SOCKET"] = (home_ / "no-daemon.sock").string();
  HostProcess host({ZELK_FAKE_BROWSER, ZELK_HOST_PROGRAM, std::string(trust::allowed_origin())}, e);
  // The second round shows that an unreachable daemon fails one request and does not end the loop.
  for (const char* id : {"a", "b"}) {
    ASSERT_TRUE(host.send(std::string(R"({"type":"hello","id":")") + id + "\"}"));
    EXPECT_EQ(host.receive(), std::string(R"({"code":"daemon_unreachable","id":")") + id +
                                  "\",\"message\":\"Orvanta is not running \xE2\x80\x94 open the app\",\"ok\":false}");
  }
  // Daemon trouble is not the host's own failure, so the exit code stays 0.
  EXPECT_EQ(host.wait(), 0);
}

// Searches the executable's raw bytes for the embedded property list entry. The match includes the
// line break and tab, so reformatting that list breaks the test even if the identifier is
// unchanged.
TEST(HostProgram, CarriesItsIdentity) {
  const auto size = fs::file_size(ZELK_HOST_PROGRAM);
  std::string bytes(size, '\0');
  std::ifstream(ZELK_HOST_PROGRAM, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
  EXPECT_NE(bytes.find("<key>CFBundleIdentifier</key>\n\t<string>zelk-browser-host</string>"), std::string::npos);
}

}  // namespace
