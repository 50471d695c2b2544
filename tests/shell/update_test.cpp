// The update check against a local HTTPS server on the loopback address,
// with a certificate authority made by the test: versions, manifests that
// cannot be read, an oversize body, redirects, an untrusted server and a
// server that does not answer in time. Also the version reader and the rule
// for which release pages may be opened.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_paths.hpp"
#include "bridge/dispatch.hpp"
#include "process.hpp"
#include "runtime.hpp"
#include "support.hpp"
#include "update.hpp"
#include "zelk/testing/run.hpp"
#include "zelk/testing/scoped_env.hpp"

namespace orvanta::update {
namespace {

using namespace std::chrono_literals;

// A certificate authority and a server certificate for 127.0.0.1 signed by
// it, made with the openssl tool.
struct Pki {
  testing::TempHome dir;
  std::filesystem::path ca, other_ca, cert, key;

  // Callers ignore the result, because a failed run is already recorded here together with what
  // the tool printed or why it could not start.
  static bool openssl(const std::vector<std::string>& args) {
    auto r = process::run("/usr/bin/openssl", args);
    EXPECT_TRUE(r && r->success()) << (r ? r->err : r.error().message);
    return r && r->success();
  }
  // Writes `<name>.key` and `<name>.pem`, a self-signed certificate that is allowed to sign
  // others. The key is left without a passphrase so that the tool never stops to ask for one.
  static void make_ca(const std::filesystem::path& dir, const std::string& name) {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string(), "-days", "2", "-subj",
             "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
  }
  Pki() {
    const auto d = dir.path();
    // The first two names must match what `make_ca` writes for "ca" and "other".
    ca = d / "ca.pem", other_ca = d / "other.pem", cert = d / "server.pem", key = d / "server.key";
    make_ca(d, "ca");
    make_ca(d, "other");
    // The client connects by address, and an address is matched against the IP entries of this
    // extension, so the common name alone would not do.
    testing::write_file(d / "ext.cnf", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(),
             "-out", (d / "server.csr").string(), "-subj", "/CN=127.0.0.1"});
    // Signing is a separate step because the server certificate must come from the authority and
    // not from its own key. The extensions are passed again by file, since this command does not
    // take them over from the request by default, and the serial file is created because a new
    // authority has none.
    openssl({"x509", "-req", "-in", (d / "server.csr").string(), "-CA", ca.string(), "-CAkey", (d / "ca.key").string(),
             "-CAcreateserial", "-out", cert.string(), "-days", "2", "-extfile", (d / "ext.cnf").string()});
  }
};

// One scripted answer per connection: raw HTTP response bytes, sent after a
// pause.
struct Scripted {
  // When empty, the connection closes without any HTTP bytes.
  std::string response;
  std::chrono::milliseconds pause{0};
};

// The length header is computed from the body, so the two always agree. Extra headers must each
// end with their own line break, because the blank line that ends the header block is added
// straight after them.
std::string http(int status, std::string_view body, std::string_view extra_headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n" + std::string(extra_headers) + "\r\n" +
         std::string(body);
}

// One thread serves the connections one after another. The mutex guards the script, the recorded
// requests and the stop flag; the context, the socket and the port are set before the thread
// starts and released after it has ended, so they need no lock.
class TlsServer {
 public:
  TlsServer(const std::filesystem::path& cert, const std::filesystem::path& key) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM), 1);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which lets the kernel choose a free one. It is read back after binding,
    // so servers of several test programs do not collide.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Last, because the thread uses the context and the socket at once. The socket is already
    // listening, so a client that connects before the thread first polls is queued and not
    // refused.
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsServer() {
    {
      // The flag is set under the lock so that a handler about to wait cannot miss it. The
      // notification then cuts a scripted pause short, and only after the join are the socket and
      // context free to go.
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // Call this before the request it is meant for: a connection that finds the queue empty is
  // answered with status 500.
  void push(Scripted s) {
    std::lock_guard lock(mu_);
    script_.push_back(std::move(s));
  }
  // Returns a copy made under the lock, so a test can read it while the thread goes on recording.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (stop_) return;
      }
      pollfd p{fd_, POLLIN, 0};
      // The wait is limited to 50 ms so that the loop returns to the stop flag even when nobody
      // connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      // The descriptor stays with this loop: a TLS object given one by SSL_set_fd does not close
      // it when freed.
      handle(conn);
      ::close(conn);
    }
  }
  void handle(int conn) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, conn);
    // A client that rejects the certificate fails the handshake, so its request is not recorded
    // and the queued answer is not used up.
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buf[4096];
      // Reading stops at the blank line after the headers, which is the end of a GET request, or
      // at 64 KiB. A client that leaves early ends the loop too, and what it sent is still
      // recorded.
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      Scripted s{http(500, "no script"), 0ms};
      {
        std::unique_lock lock(mu_);
        // Recorded before the answer goes out, so a test that has its answer will find the request
        // in the list.
        requests_.push_back(request);
        if (!script_.empty()) {
          s = std::move(script_.front());
          script_.pop_front();
        }
        // Waiting releases the lock, so a long pause does not block `push`, `requests` or the
        // destructor. The result is the stop flag: true drops the answer, while a pause that
        // simply runs out gives false and the answer is sent. A pause of zero falls through at
        // once.
        if (cv_.wait_for(lock, s.pause, [this] { return stop_; })) s.response.clear();
      }
      std::size_t sent = 0;
      while (sent < s.response.size()) {
        const int n = SSL_write(ssl, s.response.data() + sent, static_cast<int>(s.response.size() - sent));
        // A client that has given up, after a time-out for example, ends the sending.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    // OpenSSL keeps its errors per thread, and this thread serves the next connection too; a
    // failed handshake must not leave its errors for that one.
    ERR_clear_error();
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Mutable so that the const `requests` can lock it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::deque<Scripted> script_;
  std::vector<std::string> requests_;
};

class UpdateCheck : public ::testing::Test {
 protected:
  // Made once for the suite because it starts the openssl tool several times, while each test gets
  // its own server and so an empty script.
  static void SetUpTestSuite() { pki_ = new Pki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  // Points the check at this test's server and trusts only the test authority's file. A test
  // changes its returned copy to spoil a single setting.
  Settings local(std::chrono::milliseconds timeout = 6s) const {
    return Settings{server.base() + std::string(kManifestPath), pki_->ca.string(), timeout, "orvanta.dev"};
  }
  std::string check_json(const Settings& s) { return zelk::proto::to_json(check(s, "1.7.1")); }

  static Pki* pki_;
  // A proxy set for the machine must not carry loopback requests.
  zelk::testing::ScopedEnv no_proxy{"no_proxy", "127.0.0.1"};
  // Both spellings are set because programs differ in which one they read.
  zelk::testing::ScopedEnv no_proxy_upper{"NO_PROXY", "127.0.0.1"};
  // Declared last: the environment is changed before the server thread exists and restored after
  // it has ended. The certificates are ready by then, as the suite's set-up runs before any
  // fixture is built.
  TlsServer server{pki_->cert, pki_->key};
};
Pki* UpdateCheck::pki_ = nullptr;

// A failed check is still an ordinary status, told apart from "no update" by `checked` being
// false.
const std::string kFailed = R"({"current":"1.7.1","latest":null,"update_available":false,"url":null,"checked":false})";

TEST_F(UpdateCheck, ComparesTheManifestsVersionWithOurs) {
  struct Case {
    std::string body, result;
  };
  // Versions are compared by their three numbers: 2.0.0-beta.1 counts as 2.0.0 and is newer,
  // 1.7.1+build5 counts as 1.7.1 and is not. `latest` keeps the manifest's own spelling, leading v
  // included. "1.8" is not a full version, so the check succeeds but offers nothing.
  const std::vector<Case> cases = {
      {R"({"version":"v1.8.0","url":"https://orvanta.dev/download/1.8.0"})",
       R"({"current":"1.7.1","latest":"v1.8.0","update_available":true,"url":"https://orvanta.dev/download/1.8.0","checked":true})"},
      {R"({"version":"1.7.1"})",
       R"({"current":"1.7.1","latest":"1.7.1","update_available":false,"url":null,"checked":true})"},
      {R"({"version":"1.7.0","url":null})",
       R"({"current":"1.7.1","latest":"1.7.0","update_available":false,"url":null,"checked":true})"},
      {R"({"version":"2.0.0-beta.1","notes":"ignored"})",
       R"({"current":"1.7.1","latest":"2.0.0-beta.1","update_available":true,"url":null,"checked":true})"},
      {R"({"version":"1.7.1+build5"})",
       R"({"current":"1.7.1","latest":"1.7.1+build5","update_available":false,"url":null,"checked":true})"},
      {R"({"version":"1.8"})", R"({"current":"1.7.1","latest":"1.8","update_available":false,"url":null,"checked":true})"},
      {R"(["1.9.0","https://dl.orvanta.dev/1.9.0"])" "\n",
       R"({"current":"1.7.1","latest":"1.9.0","update_available":true,"url":"https://dl.orvanta.dev/1.9.0","checked":true})"},
      // Release addresses off the product's https site are not handed on.
      {R"({"version":"1.8.0","url":"http://orvanta.dev/download"})",
       R"({"current":"1.7.1","latest":"1.8.0","update_available":true,"url":null,"checked":true})"},
      {R"({"version":"1.8.0","url":"https://orvanta.dev.evil.example/download"})",
       R"({"current":"1.7.1","latest":"1.8.0","update_available":true,"url":null,"checked":true})"},
      // Unreadable manifests.
      {R"({"url":"https://orvanta.dev/"})", kFailed},
      {"<html>not json</html>", kFailed},
      {R"({"version":"1.8.0","version":"1.9.0"})", kFailed},
      {R"({"version":1.8})", kFailed},
      {R"({"version":"1.8.0"} {})", kFailed},
  };
  for (const auto& c : cases) {
    // One answer for one check keeps the queue in step with the table; an answer left over would
    // be served to the next case.
    server.push({http(200, c.body)});
    EXPECT_EQ(check_json(local()), c.result) << c.body;
  }
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(requests[0].starts_with("GET /releases/latest.json HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("\r\nUser-Agent: orvanta/1.7.1\r\n"), std::string::npos) << requests[0];
}

TEST_F(UpdateCheck, FailedFetchesAreReportedUnchecked) {
  // The body is a valid manifest with a higher version, so the case fails if the status code is
  // ignored.
  server.push({http(404, R"({"version":"9.0.0"})")});
  EXPECT_EQ(check_json(local()), kFailed);
  server.push({http(503, "")});
  EXPECT_EQ(check_json(local()), kFailed);

  // The body is read up to 64 KiB.
  const std::string manifest = R"({"version":"1.8.0"})";
  // Spaces after the value are valid JSON, so only the size is tested. The manifest is 19 bytes,
  // and 65517 spaces bring it to exactly 64 KiB, which is still accepted.
  server.push({http(200, manifest + std::string(kMaxManifestBytes - manifest.size(), ' '))});
  EXPECT_EQ(zelk::proto::to_json(check(local(), "1.7.1").checked), "true");
  // The same text, now 19 bytes over the limit.
  server.push({http(200, manifest + std::string(kMaxManifestBytes, ' '))});
  EXPECT_EQ(check_json(local()), kFailed);

  // A server that answers too late.
  server.push({http(200, manifest), 3s});
  EXPECT_EQ(check_json(local(300ms)), kFailed);
}

TEST_F(UpdateCheck, OnlyHttpsIsSpokenAndTheServerMustBeTrusted) {
  const std::string manifest = R"({"version":"1.8.0"})";
  // An https redirect is followed; a redirect to plain http is not.
  server.push({http(302, "", "Location: " + server.base() + "/releases/moved.json\r\n")});
  // Each connection takes one answer and is then closed, so the followed redirect arrives as a
  // second connection and needs its own.
  server.push({http(200, manifest)});
  EXPECT_EQ(zelk::proto::to_json(check(local(), "1.7.1").latest), R"("1.8.0")");
  server.push({http(302, "", "Location: http://127.0.0.1:1/releases/latest.json\r\n")});
  EXPECT_EQ(check_json(local()), kFailed);

  // A plain http endpoint is refused before anything is sent.
  Settings plain = local();
  plain.endpoint = "http://127.0.0.1:1/releases/latest.json";
  EXPECT_EQ(check_json(plain), kFailed);

  // Another authority's roots do not vouch for this server.
  Settings untrusted = local();
  // The server keeps its certificate and only the client's roots change. The answer queued below
  // is a good manifest, so a failure here comes from the trust decision.
  untrusted.ca_file = pki_->other_ca.string();
  server.push({http(200, manifest)});
  EXPECT_EQ(check_json(untrusted), kFailed);
}

TEST_F(UpdateCheck, TheCommandAnswersWithTheStatus) {
  install_settings_for_tests(local());
  // 1.10.0 is above 1.7.1 as numbers but below it as text, so this also shows that parts are
  // compared by value.
  server.push({http(200, R"({"version":"1.10.0","url":"https://orvanta.dev/d"})")});
  const auto answer = bridge::invoke_headless("check_for_update", "{}");
  // The settings belong to the whole process, so they are put back as soon as the answer is in.
  install_settings_for_tests(std::nullopt);
  EXPECT_EQ(answer.kind, platform::AnswerKind::ok);
  EXPECT_EQ(answer.body,
            R"({"current":"1.7.1","latest":"1.10.0","update_available":true,"url":"https://orvanta.dev/d","checked":true})");
}

TEST_F(UpdateCheck, AnswersWhileToolRunsHangByTheDozen) {
  // A `zelk` that never ends, beside the application, run again and again
  // (the agents tab's Re-check pressed twenty times).
  testing::TempHome tools;
  // With exec the shell becomes the sleeping process, so no shell is left waiting beside it.
  testing::write_file(tools.path() / "zelk", "#!/bin/sh\nexec sleep 1000\n");
  std::filesystem::permissions(tools.path() / "zelk", std::filesystem::perms::owner_all);
  app_paths::override_executable_dir(tools.path());
  // Atomic because the answers may be counted on other threads while this one reads. The callbacks
  // hold a reference to it, so the test waits for the outstanding answers before it returns.
  std::atomic<int> hung_answers{0};
  for (int i = 0; i < 20; ++i) {
    // Even turns start the service and odd ones ask for the agents' status, ten of each, so both
    // kinds of tool run hang together.
    platform::Invocation inv{i % 2 ? "agent_status" : "start_service", "{}",
                             [&hung_answers](platform::Answer) { ++hung_answers; }};
    ASSERT_TRUE(bridge::handle(inv, nullptr, nullptr));
  }
  // Gives the runs time to start and get stuck before the check has to compete with them.
  std::this_thread::sleep_for(300ms);

  // The update check still answers, from the server, within its time-out;
  // and the blocking pool still takes short jobs.
  install_settings_for_tests(local());
  server.push({http(200, R"({"version":"1.8.0"})")});
  const auto start = std::chrono::steady_clock::now();
  const auto answer = bridge::invoke_headless("check_for_update", "{}");
  // Six seconds is the default time-out of `local()`.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  install_settings_for_tests(std::nullopt);
  EXPECT_NE(answer.body.find(R"("checked":true)"), std::string::npos) << answer.body;
  EXPECT_EQ(zelk::testing::run(runtime::run_blocking([] { return 1; })), 1);
  // Still none answered: the runs were hanging during the whole check, so its success was not owed
  // to their ending early.
  EXPECT_EQ(hung_answers.load(), 0);

  // Ending the tools ends the runs (the agent probes start the next agent's).
  const auto until = std::chrono::steady_clock::now() + 60s;
  // One round is not enough, because an agent probe that is ended goes on to start a process for
  // the next agent. The groups are ended again every 50 ms until all 20 answers are in, with a
  // minute as the upper limit.
  while (hung_answers.load() < 20 && std::chrono::steady_clock::now() < until) {
    process::end_started_groups();
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(hung_answers.load(), 20);
  app_paths::override_executable_dir(std::nullopt);
}

TEST(UpdateVersions, ParseSemver) {
  struct Case {
    std::string text;
    std::optional<Version> v;
  };
  // Surrounding spaces and repeated small v's are dropped, a capital V is not. A suffix after the
  // third number is ignored, but exactly three numbers must remain. 18446744073709551615 is the
  // largest 64-bit value; one more is refused and does not wrap to 0.
  const std::vector<Case> cases = {
      {" v10.20.30 ", Version{10, 20, 30}},
      {"vv1.2.3", Version{1, 2, 3}},
      {"1.2.3-rc.1+b", Version{1, 2, 3}},
      {"18446744073709551615.0.0", Version{18446744073709551615ull, 0, 0}},
      {"V1.2.3", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.2.+3", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text), c.v) << c.text;
}

TEST(UpdateVersions, ReleasePagesMustBeHttpsOnTheProductSite) {
  struct Case {
    std::string url;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"https://orvanta.dev/download", true},
      {"HTTPS://Downloads.Orvanta.DEV:443/x?y#z", true},
      {"https://orvanta.dev", true},
      {"http://orvanta.dev/download", false},
      {"https://evil.example/orvanta.dev", false},
      {"https://orvanta.dev@evil.example/", false},
      {"https://evilorvanta.dev/", false},
      {"https://orvanta.dev.evil.example/", false},
      {"https://orvanta.dev\\@evil.example/", false},
      {"https://orvanta.dev /x", false},
      {"javascript:alert(1)", false},
      {"https://orvanta.dev:/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(release_page(c.url, "orvanta.dev").has_value(), c.kept) << c.url;
}

}  // namespace
}  // namespace orvanta::update
