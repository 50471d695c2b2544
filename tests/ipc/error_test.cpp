// The two error types on the way from a failed round trip to the front end:
// IpcError's texts, UiIpcError's conversion, codes, messages, display texts
// and the error object.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/error.hpp"
#include "zelk/ipc/error.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/testing/scoped_env.hpp"

namespace {

using orvanta::ipc::UiIpcError;
using zelk::ipc::IpcError;
using zelk::proto::ErrorCode;
using zelk::testing::ScopedEnv;

// Checks the texts of the transport's IpcError and its conversion into the UiIpcError that the
// front end receives as a JSON object. Display texts, codes, kinds and messages are compared with
// literal strings. The conversion tests set ZELK_SOCKET or HOME first, because an unreachable
// daemon is reported with a socket path taken from the environment, not from the error. This
// helper supplies a reading failure with a fixed position, used both for the display texts and for
// the conversion.
IpcError json_error() {
  return IpcError(zelk::proto::json::missing_field("id").at(1, 2));
}

TEST(IpcError, DisplayTexts) {
  struct Case {
    IpcError error;
    std::string text;
  };
  // The code in brackets is the variant's spelling here, Locked, whereas UiIpcError below shows
  // the wire spelling, locked.
  const std::vector<Case> cases = {
      {IpcError(zelk::ipc::IoError::from(zelk::ipc::io_errc::early_eof)), "io: early eof"},
      {json_error(), "json: missing field `id` at line 1 column 2"},
      {IpcError(zelk::ipc::FrameTooLarge{1'048'577}), "frame too large: 1048577 bytes"},
      {IpcError(zelk::ipc::DaemonError{ErrorCode::locked, "vault is locked"}),
       "daemon error [Locked]: vault is locked"},
      {IpcError(zelk::ipc::DaemonError{ErrorCode::browser_unsupported_platform, "m"}),
       "daemon error [BrowserUnsupportedPlatform]: m"},
      {IpcError(zelk::ipc::UnexpectedResponse{}), "unexpected response shape"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    // The formatter must give the same text as display(), since either may be used to print an
    // error.
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

TEST(UiIpcError, CodesKindsMessagesAndObject) {
  struct Case {
    UiIpcError error;
    std::string code, kind, message, display;
  };
  // Message and display differ by kind: a daemon error's message is the bare text, while its
  // display adds a prefix and the code. Local errors show the message alone, and empty texts are
  // accepted.
  const std::vector<Case> cases = {
      {UiIpcError::NotReachable{"/s.sock", "io: early eof"}, "daemon_unreachable", "not_reachable",
       "daemon not reachable at /s.sock: io: early eof", "daemon not reachable at /s.sock: io: early eof"},
      {UiIpcError::Daemon{"locked", "vault is locked"}, "locked", "daemon", "vault is locked",
       "daemon error [locked]: vault is locked"},
      {UiIpcError::Biometrics{"cancelled", "user cancel"}, "cancelled", "biometrics", "user cancel",
       "biometrics: cancelled: user cancel"},
      {UiIpcError::Keystore{"empty", "no passphrase"}, "empty", "keystore", "no passphrase",
       "keystore: empty: no passphrase"},
      {UiIpcError::UnexpectedResponse{}, "unexpected_response", "unexpected_response",
       "daemon returned an unexpected response", "unexpected daemon response shape"},
      {UiIpcError::local("missing_required_fields", "required field(s) missing: a"),
       "missing_required_fields", "local", "required field(s) missing: a", "required field(s) missing: a"},
      {UiIpcError::local("", ""), "", "local", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    // The expected object is built with the JSON writer in an inner scope, so the writer is gone
    // before the string is compared. The order code, kind, message counts, as the comparison is by
    // text.
    std::string object;
    {
      zelk::proto::json::ObjectWriter w(object);
      w.string("code", c.code);
      w.string("kind", c.kind);
      w.string("message", c.message);
      w.finish();
    }
    EXPECT_EQ(c.error.to_json(), object);
  }
}

TEST(UiIpcError, ErrorObjectEscapesTexts) {
  // The message holds real quotes, one backslash and a line feed. In the object each gets a
  // backslash, and the line feed becomes the two characters \n.
  const UiIpcError e = UiIpcError::Daemon{"bad_request", "name \"a\\b\"\n"};
  EXPECT_EQ(e.to_json(), R"({"code":"bad_request","kind":"daemon","message":"name \"a\\b\"\n"})");
}

TEST(UiIpcError, FromIpcError) {
  // Fixes the path that the unreachable cases below must report.
  ScopedEnv socket("ZELK_SOCKET", "/run/user/zelk.sock");

  // Daemon errors keep the wire code (never the variant spelling).
  const UiIpcError daemon = UiIpcError::from(IpcError(zelk::ipc::DaemonError{ErrorCode::locked, "M"}));
  EXPECT_EQ(daemon, UiIpcError(UiIpcError::Daemon{"locked", "M"}));
  EXPECT_EQ(daemon.to_json(), R"({"code":"locked","kind":"daemon","message":"M"})");

  // A code of two words, to show that the underscore survives the conversion.
  EXPECT_EQ(UiIpcError::from(IpcError(zelk::ipc::DaemonError{ErrorCode::version_mismatch, "old"})),
            UiIpcError(UiIpcError::Daemon{"version_mismatch", "old"}));

  EXPECT_EQ(UiIpcError::from(IpcError(zelk::ipc::UnexpectedResponse{})),
            UiIpcError(UiIpcError::UnexpectedResponse{}));

  // Transport and reading failures: not reachable, with the path and the
  // IpcError's text.
  const std::vector<IpcError> unreachable = {
      IpcError(zelk::ipc::IoError::from(zelk::ipc::io_errc::early_eof)),
      json_error(),
  };
  for (const IpcError& e : unreachable) {
    const UiIpcError ui = UiIpcError::from(e);
    // Compared with the error's own display(), so the original reason must be passed on word for
    // word.
    EXPECT_EQ(ui, UiIpcError(UiIpcError::NotReachable{"/run/user/zelk.sock", e.display()}));
    EXPECT_EQ(ui.code(), "daemon_unreachable");
  }
  // A frame over its limit comes from a daemon that answers: a code of its
  // own, so that the window can say what to do instead of "not reachable";
  // a request the person can make smaller, a reply they cannot.
  const UiIpcError big = UiIpcError::from(IpcError(zelk::ipc::FrameTooLarge{1'048'577, false}));
  // Same variant and text form as the reply below; only the flag, false here, selects
  // message_too_large over reply_too_large.
  EXPECT_EQ(big.to_json(), R"({"code":"message_too_large","kind":"local","message":"frame too large: 1048577 bytes"})");
  const UiIpcError long_reply = UiIpcError::from(IpcError(zelk::ipc::FrameTooLarge{70'000'000, true}));
  EXPECT_EQ(long_reply.to_json(),
            R"({"code":"reply_too_large","kind":"local","message":"frame too large: 70000000 bytes"})");
  // A wait that ran out is a daemon that does not answer.
  const IpcError late(zelk::ipc::IoError{std::make_error_code(std::errc::timed_out), "no answer within 15 s"});
  const UiIpcError not_answering = UiIpcError::from(late);
  // The third field sets a timeout apart from other I/O failures: the kind stays not_reachable,
  // but code and wording change.
  EXPECT_EQ(not_answering, UiIpcError(UiIpcError::NotReachable{"/run/user/zelk.sock", late.display(), true}));
  EXPECT_EQ(not_answering.to_json(),
            R"({"code":"daemon_not_answering","kind":"not_reachable","message":"daemon at /run/user/zelk.sock is not )"
            R"(answering: io: no answer within 15 s"})");
}

TEST(UiIpcError, NotReachablePathFollowsTheSocketRule) {
  const IpcError io(zelk::ipc::IoError::from(zelk::ipc::io_errc::early_eof));
  // Converts afresh at each use, so the path follows the environment of the enclosing scope.
  // std::get throws if the error is of another variant.
  auto path_of = [&] { return std::get<UiIpcError::NotReachable>(UiIpcError::from(io).variant()).path; };
  {
    // Set but empty still counts as set: the path is empty and HOME is not tried.
    ScopedEnv socket("ZELK_SOCKET", "");
    EXPECT_EQ(path_of(), "");
  }
  {
    // The byte FF is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD, so the path can
    // stand in a JSON text.
    ScopedEnv socket("ZELK_SOCKET", "/tmp/bad\xFF.sock");
    EXPECT_EQ(path_of(), "/tmp/bad\xEF\xBF\xBD.sock");
  }
  {
    // With neither variable set, the user id keeps the path separate for each user: id 1000 gives
    // /tmp/.zelk-1000/zelk.sock.
    ScopedEnv socket("ZELK_SOCKET", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(path_of(), "/tmp/.zelk-" + std::to_string(::getuid()) + "/zelk.sock");
  }
  {
    // An unset ZELK_SOCKET leads to the folder under HOME, which is preferred to the one in /tmp.
    ScopedEnv socket("ZELK_SOCKET", nullptr);
    ScopedEnv home("HOME", "/home/ann");
    EXPECT_EQ(path_of(), "/home/ann/.zelk/zelk.sock");
  }
}

}  // namespace
