// Reply reading: the envelope, the error codes, the kind tag, the rules every
// body follows, each body's particular fields and the element records.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "zelk/proto/response.hpp"

namespace zelk::proto {
namespace {

// The reader's outcome as one text: "ok <kind>", "err <code> <message>", or
// the error with its position.
std::string outcome(std::string_view text) {
  // Two layers can fail here. `r` is empty when the text could not be read as a reply, while
  // `r->outcome` holds an error when a well-formed reply reports one. The tests tell them apart by
  // the text: a reader's failure is given as its own message with no "err " in front.
  auto r = read_response(text);
  if (!r) return r.error().to_string();
  if (r->outcome) return "ok " + std::string(r->outcome->kind());
  // The message follows the code after one space even when it is empty, so a reply with code
  // `internal` and message "" gives "err internal " with a trailing space. Table rows must keep
  // that space.
  return "err " + std::string(wire_name(r->outcome.error().code)) + " " + r->outcome.error().message;
}

// Reads `result` inside an otherwise valid envelope; gives the reader's
// message alone (no position) or "ok <kind>".
std::string body_outcome(std::string_view result) {
  // The fixed prefix puts `result` at column 34, so a position in the error would count the
  // envelope as well. That is why this helper returns the bare message and leaves positions to the
  // envelope tests.
  auto r = read_response(R"({"id":"i","status":"ok","result":)" + std::string(result) + "}");
  if (!r) return r.error().message;
  // `outcome` is used unchecked because the envelope above fixes the status to "ok", so a
  // successful read holds a body here and not a daemon error.
  return "ok " + std::string(r->outcome->kind());
}

// Reads `result` in a valid envelope and returns a copy of the body as type B, for tests that
// compare values and not just the verdict. B must be default constructible, because every failure
// path returns B{}. A failed read therefore shows up twice: once here and once more in the
// caller's comparison, unless that expects defaults.
template <class B>
B read_body(std::string_view result) {
  auto r = read_response(R"({"id":"i","status":"ok","result":)" + std::string(result) + "}");
  // The checks in this function are EXPECT and not ASSERT because a fatal gtest assertion returns
  // without a value, which compiles only in a void function. The early return below does the
  // stopping instead.
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  if (!r || !r->outcome) return B{};
  // `get<B>()` yields a pointer, and null means that the reply was read as some other kind. The
  // null is recorded as a failure and then replaced by B{}, so it is not dereferenced.
  const B* b = r->outcome->get<B>();
  EXPECT_NE(b, nullptr) << result;
  return b ? *b : B{};
}

// Positions are part of the contract checked here. A bad `id` is placed at its value, such as the
// 7 in column 7. Faults in the other fields are placed at the closing brace: in the row with
// status 2 the digit sits in column 20, but the error says 44, the last column of the text. When
// the whole text is the wrong type, the position is where that value starts, as in column 3 after
// two spaces.
TEST(ResponseEnvelope, OutcomesAndErrors) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A status may be a name or an index, 0 for ok and 1 for err. An index that is too large is an
  // invalid value, but a negative number is an invalid type. Unknown keys such as `x` may repeat,
  // while a known key may not, even when both values are equal.
  const Case cases[] = {
      {R"({"id":"a","status":"ok","result":{"kind":"ok"}})", "ok ok"},
      {R"({"status":"ok","result":{"kind":"ok"},"id":"a"})", "ok ok"},
      // An ok reply ignores code and message; an err reply ignores result,
      // whatever it holds.
      {R"({"id":"a","status":"ok","result":{"kind":"ok"},"code":"nope","message":1})", "ok ok"},
      {R"({"id":"a","status":"err","code":"locked","message":"vault is locked","result":5})",
       "err locked vault is locked"},
      {R"({"id":"a","status":1,"code":"internal","message":""})", "err internal "},
      {R"({"id":"a","status":0,"result":["ok",null]})", "ok ok"},
      {R"({"x":[{"y":null}],"id":"a","status":"ok","result":{"kind":"ok"},"x":2})", "ok ok"},
      {" \n{\"id\":\"a\",\"status\":\"ok\",\"result\":{\"kind\":\"ok\"}}\t\r\n ", "ok ok"},
      {R"({"id":"a","status":2,"result":{"kind":"ok"}})",
       "invalid value: integer `2`, expected variant index 0 <= i < 2 at line 1 column 44"},
      {R"({"id":"a","status":"OK","result":{"kind":"ok"}})",
       "unknown variant `OK`, expected `ok` or `err` at line 1 column 47"},
      {R"({"id":"a","status":true})", "invalid type: boolean `true`, expected variant identifier at line 1 column 24"},
      {R"({"id":"a","status":-1})", "invalid type: integer `-1`, expected variant identifier at line 1 column 22"},
      {R"({"id":"a","status":"ok","status":"ok","result":{"kind":"ok"}})",
       "duplicate field `status` at line 1 column 61"},
      {R"({"id":"a","result":{"kind":"ok"}})", "missing field `status` at line 1 column 33"},
      {R"({"status":"ok","result":{"kind":"ok"}})", "missing field `id` at line 1 column 38"},
      {R"({"id":"a","id":"a","status":"ok"})", "duplicate field `id` at line 1 column 18"},
      {R"({"id":7,"status":"ok"})", "invalid type: integer `7`, expected a string at line 1 column 7"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"a","status":"ok"})", "missing field `result` at line 1 column 24"},
      {R"({"id":"a","status":"ok","result":{"kind":"ok"},"result":{"kind":"ok"}})",
       "duplicate field `result` at line 1 column 70"},
      {R"({"id":"a","status":"err","message":"m"})", "missing field `code` at line 1 column 39"},
      {R"({"id":"a","status":"err","code":"locked"})", "missing field `message` at line 1 column 41"},
      {R"({"id":"a","status":"err","code":"locked","message":null})",
       "invalid type: null, expected a string at line 1 column 56"},
      {"{\"id\":\"a\",\n\"status\":\"err\",\n\"code\":\"locked\"\n}", "missing field `message` at line 4 column 1"},
      {R"(["a","ok",{"kind":"ok"}])", "invalid type: sequence, expected struct Response at line 1 column 1"},
      {R"(  "a")", "invalid type: string \"a\", expected struct Response at line 1 column 3"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports each wrong row. The streamed
  // text names the row, since the line number is the same for all of them.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;

  // Text that is not one JSON object fails as JSON, with a position.
  for (const char* bad : {"", " ", R"({"id":"a","status":"ok","result":{"kind":"ok"}} x)", R"({"id":"a")", "\x7f"}) {
    auto r = read_response(bad);
    // This has to be ASSERT, because the next line calls `error()`, which is meaningful only when
    // the read failed.
    ASSERT_FALSE(r) << bad;
    // Only the presence of a position is checked, not the wording, so the messages for malformed
    // JSON can change without touching this test.
    EXPECT_TRUE(r.error().has_position()) << bad;
  }
  auto r = read_response(R"({"id":"req-1","status":"err","code":"bad_request","message":"no \"name\""})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "req-1");
  ASSERT_FALSE(r->outcome);
  // Comparing the whole error covers code and message together. The expected message holds plain
  // quotes, which shows that the reader has undone the JSON escapes.
  EXPECT_EQ(r->outcome.error(), (DaemonError{ErrorCode::bad_request, "no \"name\""}));
}

TEST(ResponseEnvelope, NestingIsLimitedTo127Levels) {
  // `levels` must be at least 2: the subtraction below is unsigned and would wrap to a huge string
  // length for 0 or 1. The arrays sit under the key `x`, which the `ok` body does not know, so
  // they are skipped and a text within the limit still reads as "ok ok". The limit thus covers
  // skipped values too.
  auto nested = [](std::size_t levels) {
    // The envelope is level 1 and `result` level 2; `detail` takes the rest
    // of the levels as arrays (its type fails, but only after nesting is
    // checked).
    std::string s = R"({"id":"a","status":"ok","result":{"kind":"ok","x":)";
    s += std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}}";
    return s;
  };
  EXPECT_EQ(outcome(nested(127)), "ok ok");
  // The text before the arrays is 50 characters long. With 128 levels there are 126 opening
  // brackets, in columns 51 to 176, so column 176 is the very bracket that opens level 128.
  // Changing the prefix in `nested` moves this number.
  EXPECT_EQ(outcome(nested(128)), "recursion limit exceeded at line 1 column 176");
  EXPECT_FALSE(read_response(nested(129)));
}

// An error code is read as a plain name or as an object whose single key is the name and whose
// value is null or {}. Unlike `status` and `kind`, it has no index form, so 7 is refused as a type
// and not as an unknown code.
TEST(ErrorCodes, FormsAndNames) {
  struct Case {
    const char* code;
    const char* expected;
  };
  // Names are matched exactly, including case: "Locked" is the display name of a code but is not
  // accepted on the wire. The expected list also fixes the order in which the names are given.
  const Case cases[] = {
      {R"("browser_unsupported_platform")", "err browser_unsupported_platform m"},
      {R"({"version_mismatch":null})", "err version_mismatch m"},
      {R"({"locked":{}})", "err locked m"},
      {R"({"locked":1})", "invalid type: integer `1`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"locked":null,"internal":null})", "invalid value: map, expected map with a single key"},
      {"7", "invalid type: integer `7`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {R"("Locked")",
       "unknown variant `Locked`, expected one of `locked`, `bad_passphrase`, `not_found`, `already_exists`, "
       "`forbidden`, `approval_required`, `bad_request`, `version_mismatch`, `internal`, `origin_mismatch`, "
       "`untrusted_peer`, `browser_unsupported_platform`"},
  };
  for (const auto& c : cases) {
    // Each code is spliced in as raw JSON, so a row carries its own quotes. The rest of the reply
    // is valid, with the message "m", which leaves the code as the only possible source of an
    // error.
    auto r = read_response(R"({"id":"a","status":"err","code":)" + std::string(c.code) + R"(,"message":"m"})");
    // The position is dropped on failure, because it would change with the length of the spliced
    // code.
    std::string got = r ? "err " + std::string(wire_name(r->outcome.error().code)) + " " + r->outcome.error().message
                        : r.error().message;
    EXPECT_EQ(got, c.expected) << c.code;
  }
  EXPECT_EQ(display_name(ErrorCode::locked), "Locked");
  EXPECT_EQ(display_name(ErrorCode::browser_unsupported_platform), "BrowserUnsupportedPlatform");
  EXPECT_EQ(wire_name(ErrorCode::version_mismatch), "version_mismatch");
}

TEST(ResponseKinds, EveryKindReadsByNameAndIndex) {
  // A fatal check, so that a changed number of kinds stops the test before the entries below are
  // looked up. Since a kind may be sent as its index, the order matters as much as the names:
  // inserting a kind in the middle would give new meanings to the numbers after it. The first, the
  // 18th and the last name are pinned for that reason.
  ASSERT_EQ(response_kind_count, 47u);
  EXPECT_EQ(response_kinds.front(), "strength_report");
  EXPECT_EQ(response_kinds[17], "project_views");
  EXPECT_EQ(response_kinds.back(), "browser_requests");
  // The loop ties three orders together: the alternatives of the variant, the names in
  // `response_kinds` and the indexes accepted by the reader. If any two drift apart, the index
  // comparison or the tag lookup below fails.
  for (std::size_t i = 0; i < response_kind_count; ++i) {
    // A default body of each kind, written and read back by name, then by
    // its index in place of the name.
    ResponseBody body{[&]<std::size_t... I>(std::index_sequence<I...>) {
      ResponseBodyVariant v;
      ((I == i ? (void)v.emplace<I>() : (void)0), ...);
      return v;
    }(std::make_index_sequence<response_kind_count>{})};
    std::string text;
    write_response(text, "id", body);
    auto r = read_response(text);
    // The streamed `r.error()` is evaluated only when the assertion fails, so it is not called on
    // a successful read.
    ASSERT_TRUE(r) << text << ": " << r.error().to_string();
    ASSERT_TRUE(r->outcome);
    EXPECT_EQ(r->outcome->index(), i) << text;

    const std::string tag = "\"kind\":\"" + std::string(response_kinds[i]) + "\"";
    // For i = 0 this turns "kind":"strength_report" into "kind":0. The search expects the writer
    // to put no space after the colon. If the tag is not found, `find` returns npos and `replace`
    // throws std::out_of_range, so a wrong name ends the test instead of going unnoticed.
    text.replace(text.find(tag), tag.size(), "\"kind\":" + std::to_string(i));
    r = read_response(text);
    ASSERT_TRUE(r) << text << ": " << r.error().to_string();
    EXPECT_EQ(r->outcome->index(), i) << text;
  }
}

TEST(ResponseKinds, TagRules) {
  std::string all;
  // Builds the "one of `a`, `b`" list that ends an unknown kind's message. Taking it from
  // `response_kinds` keeps the expected text in step with the table, but it also means that this
  // test alone would not notice a misspelt kind.
  for (std::size_t i = 0; i < response_kind_count; ++i) all += (i ? ", `" : "one of `") + std::string(response_kinds[i]) + "`";
  struct Case {
    const char* result;
    // A std::string here, unlike in the other tables, because some rows join their text with `all`
    // at run time.
    std::string expected;
  };
  // In the array form the first item is the tag and is left out of the length: ["ok"] counts as 0
  // and ["ok",null,null] as 2. Index 1 selects `status`, and 47 is the first index out of range.
  // The one-key object that error codes accept is refused for a kind.
  const Case cases[] = {
      {R"({"kind":"Status","protocol_version":13,"unlocked":true,"vault_path":"/v"})",
       "unknown variant `Status`, expected " + all},
      {R"({"kind":" status"})", "unknown variant ` status`, expected " + all},
      {R"({"kind":1,"protocol_version":13,"unlocked":true,"vault_path":"/v"})", "ok status"},
      {R"({"kind":47})", "invalid value: integer `47`, expected variant index 0 <= i < 47"},
      {R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"kind":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"kind":null})", "invalid type: null, expected variant identifier"},
      {R"({"kind":{"ok":null}})", "invalid type: map, expected variant identifier"},
      {R"({"detail":"d"})", "missing field `kind`"},
      {R"({"kind":"ok","kind":"ok"})", "duplicate field `kind`"},
      // Tag errors come before field errors.
      {R"({"detail":7,"kind":"nope"})", "unknown variant `nope`, expected " + all},
      {R"({"kind":"ok","detail":"d","extra":[1,2]})", "ok ok"},
      {R"([])", "missing field `kind`"},
      {R"(["ok"])", "invalid length 0, expected struct variant ResponseBody::Ok with 1 element"},
      {R"(["ok",null])", "ok ok"},
      {R"(["ok",null,null])", "invalid length 2, expected 1 element in sequence"},
      {"null", "invalid type: null, expected internally tagged enum ResponseBody"},
      {R"("ok")", "invalid type: string \"ok\", expected internally tagged enum ResponseBody"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_outcome(c.result), c.expected) << c.result;
}

// Each row: a `result` value and the reader's verdict ("ok <kind>" or the
// message). Grouped by body.
TEST(ResponseBodies, FieldRules) {
  struct Case {
    const char* result;
    const char* expected;
  };
  // Fields with a default may be left out, but null is a separate matter: `bearer_set` and
  // `others` refuse it. Nullable fields take both. Numbers are tested at their edges: 4294967296
  // is one more than a u32 can hold, so `failed` refuses it while the wider `checked` takes it. An
  // object may omit a nullable field that the array form still needs: `sync_status` with three
  // items after the tag fails, and a fourth item of null is enough.
  const Case cases[] = {
      // status
      {R"(["status",13,true,"/v"])", "ok status"},
      {R"({"kind":"status","protocol_version":13,"unlocked":true})", "missing field `vault_path`"},
      {R"({"kind":"status","protocol_version":13,"unlocked":1,"vault_path":"/v"})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"kind":"status","protocol_version":4294967296,"unlocked":true,"vault_path":"/v"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"status","protocol_version":13,"protocol_version":13,"unlocked":true,"vault_path":"/v"})",
       "duplicate field `protocol_version`"},
      {R"(["status",13,true])", "invalid length 2, expected struct variant ResponseBody::Status with 3 elements"},
      {R"(["status",13,true,"/v",1])", "invalid length 4, expected 3 elements in sequence"},
      // ok
      {R"({"kind":"ok"})", "ok ok"},
      {R"({"kind":"ok","detail":null})", "ok ok"},
      {R"({"kind":"ok","detail":1})", "invalid type: integer `1`, expected a string"},
      // list, describe
      {R"({"kind":"list","secrets":[]})", "ok list"},
      {R"({"kind":"list","secrets":null})", "invalid type: null, expected a sequence"},
      {R"({"kind":"describe","stats":{}})", "missing field `secret`"},
      {R"(["describe"])", "invalid length 0, expected struct variant ResponseBody::Describe with 2 elements"},
      // resolved
      {R"({"kind":"resolved","value_b64":"dg==","totp_period":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"resolved","value_b64":"dg==","totp_period":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"resolved","value_b64":"dg==","totp_expires_at":4294967296})", "ok resolved"},
      {R"(["resolved","dg=="])", "ok resolved"},
      {R"(["resolved"])", "invalid length 0, expected struct variant ResponseBody::Resolved with 3 elements"},
      // audit, secret_history, scrub_set
      {R"({"kind":"audit","entries":[]})", "ok audit"},
      {R"({"kind":"audit"})", "missing field `entries`"},
      {R"({"kind":"secret_history","entries":[]})", "missing field `name`"},
      {R"(["secret_history","k"])",
       "invalid length 1, expected struct variant ResponseBody::SecretHistory with 2 elements"},
      {R"({"kind":"scrub_set","values":[{"name":"a","value_b64":"dg=="},["b","dw=="]]})", "ok scrub_set"},
      {R"({"kind":"scrub_set","values":[{"name":"a"}]})", "missing field `value_b64`"},
      {R"({"kind":"scrub_set","values":["a"]})", "invalid type: string \"a\", expected struct ScrubValue"},
      {R"({"kind":"scrub_set","values":[["a"]]})", "invalid length 1, expected struct ScrubValue with 2 elements"},
      // rendered, taint_status, captured, purge_token
      {R"({"kind":"rendered"})", "missing field `dest_path`"},
      {R"({"kind":"rendered","dest_path":"/d","secrets_used":[],"gitignored":null})",
       "invalid type: null, expected a boolean"},
      {R"({"kind":"rendered","dest_path":"/d","secrets_used":[],"gitignored":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"kind":"taint_status","tainted":"true","names":[]})", "invalid type: string \"true\", expected a boolean"},
      {R"({"kind":"captured","name":"k","bytes":0})", "ok captured"},
      {R"({"kind":"captured","name":"k","bytes":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"captured","name":"k","bytes":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"kind":"purge_token","token":"t","expires_at":"whenever"})", "ok purge_token"},
      {R"({"kind":"purge_token","token":"t"})", "missing field `expires_at`"},
      // strength_report, pending_*, grants, breach_report
      {R"({"kind":"strength_report"})", "missing field `checked`"},
      {R"({"kind":"strength_report","checked":4294967296})", "missing field `entries`"},
      {R"({"kind":"strength_report","checked":4294967296,"entries":[]})", "ok strength_report"},
      {R"({"kind":"pending_approvals","approvals":[]})", "missing field `requests`"},
      {R"({"kind":"pending_reveal_requests","reveal_requests":[]})", "missing field `requests`"},
      {R"({"kind":"grants","grants":null})", "invalid type: null, expected a sequence"},
      {R"({"kind":"grants","grants":[]})", "ok grants"},
      {R"({"kind":"breach_report","failed":1})", "missing field `results`"},
      {R"({"kind":"breach_report","results":[],"failed":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"(["breach_report",[]])", "ok breach_report"},
      {R"(["breach_report"])", "invalid length 0, expected struct variant ResponseBody::BreachReport with 2 elements"},
      // organisation
      {R"({"kind":"parties","parties":[]})", "ok parties"},
      {R"({"kind":"party_views","parties":[]})", "ok party_views"},
      {R"({"kind":"projects","projects":[]})", "ok projects"},
      {R"({"kind":"project_views","projects":[]})", "ok project_views"},
      {R"({"kind":"spaces","spaces":[]})", "ok spaces"},
      {R"({"kind":"space_views","spaces":[]})", "ok space_views"},
      {R"({"kind":"parties","parties":null})", "invalid type: null, expected a sequence"},
      {R"({"kind":"parties","parties":{}})", "invalid type: map, expected a sequence"},
      {R"({"kind":"party","party":"p"})", "invalid type: string \"p\", expected struct Party"},
      {R"({"kind":"merge_plan","merge_plan":{}})", "missing field `plan`"},
      {R"({"kind":"party_view","party_view":{}})", "missing field `party`"},
      {R"({"kind":"project","project":{"id":"j","name":"P","slug":"p","created_at":"t"},"project":7})",
       "duplicate field `project`"},
      {R"({"kind":"space","note":[],"space":{"id":"s","name":"S","slug":"s","created_at":"t"}})", "ok space"},
      {R"(["space",{"id":"s","name":"S","slug":"s","created_at":"t"}])", "ok space"},
      {R"(["space",{"id":"s","name":"S","slug":"s","created_at":"t"},{}])",
       "invalid length 2, expected 1 element in sequence"},
      {R"(["space"])", "invalid length 0, expected struct variant ResponseBody::Space with 1 element"},
      {R"({"kind":"parties","parties":[{"id":"p","kind":"person","name":"A","created_at":"t"},{"id":"q","name":"B"}]})",
       "missing field `kind`"},
      // system
      {R"({"kind":"sync_status","device_id":"d"})", "missing field `paired`"},
      {R"({"kind":"sync_status","paired":false})", "missing field `device_id`"},
      {R"({"kind":"sync_status","paired":false,"device_id":"d","bearer_set":null})",
       "invalid type: null, expected a boolean"},
      {R"(["sync_status",false,null,"d"])", "invalid length 3, expected struct variant ResponseBody::SyncStatus with 6 elements"},
      {R"(["sync_status",false,null,"d",null])", "ok sync_status"},
      {R"({"kind":"backup_import_report","added":4294967295,"overwritten":0,"skipped":0})", "ok backup_import_report"},
      {R"({"kind":"backup_import_report","added":-1,"overwritten":0,"skipped":0})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"backup_import_report","added":1.5,"overwritten":0,"skipped":0})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"kind":"pair_init_started","pair_session":"s","pairing_code":"c","outbound_msg_b64":"","qr_uri":""})",
       "invalid type: string \"c\", expected a sequence"},
      {R"({"kind":"pair_init_started","pair_session":"s","pairing_code":[1],"outbound_msg_b64":"","qr_uri":""})",
       "invalid type: integer `1`, expected a string"},
      {R"({"kind":"unlock_method_status","configured_mode":"m","keystore_entry_present":"yes",)"
       R"("biometric_available":true,"os":"o"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"(["unlock_method_status","m"])",
       "invalid length 1, expected struct variant ResponseBody::UnlockMethodStatus with 5 elements"},
      {R"({"kind":"capabilities","os":"o","arch":"a","biometric_keystore":true,"ever_installed":true})",
       "missing field `os_keystore_usable`"},
      {R"({"kind":"first_run_result","vault_initialized":true,"vault_initialized":true})",
       "duplicate field `vault_initialized`"},
      {R"(["restash_result"])", "invalid length 0, expected struct variant ResponseBody::RestashResult with 1 element"},
      // browser
      {R"({"kind":"browser_candidates","exact":[]})", "missing field `related`"},
      {R"({"kind":"browser_candidates"})", "missing field `exact`"},
      {R"({"kind":"browser_candidates","exact":[],"related":[],"others":null})",
       "invalid type: null, expected a sequence"},
      {R"(["browser_candidates",[]])",
       "invalid length 1, expected struct variant ResponseBody::BrowserCandidates with 3 elements"},
      {R"(["browser_candidates",[],[],[],[]])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"kind":"browser_taint","dom":null,"network":false})", "invalid type: null, expected a boolean"},
      {R"({"kind":"browser_taint","dom":true})", "missing field `network`"},
      {R"({"kind":"browser_saved","name":"a","name":"a"})", "duplicate field `name`"},
      {R"({"kind":"browser_requests","requests":[{"request_id":"q","name":"k"}]})", "missing field `created_at`"},
      {R"({"kind":"browser_fill_values","values":[{"field":"pin","value_b64":""}]})",
       "unknown variant `pin`, expected one of `username`, `password`, `otp`"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_outcome(c.result), c.expected) << c.result;
}

// The tables above only show that a text is accepted. These checks show what ends up in the body
// when a field is missing, null or given by position.
TEST(ResponseBodies, DefaultsAndValues) {
  auto d = read_body<body::Describe>(R"({"kind":"describe","secret":{"name":"k","kind":"token","created_at":"t"}})");
  EXPECT_EQ(d.secret.name, "k");
  EXPECT_EQ(d.stats, SecretStats{});
  auto da = read_body<body::Describe>(R"(["describe",{"name":"k","kind":"token","created_at":"t"}])");
  EXPECT_EQ(da.secret.name, "k");
  EXPECT_EQ(da.stats, SecretStats{});
  // Leaving `stats` out gives a default SecretStats, as above, but an explicit null is an error
  // and does not select the default.
  EXPECT_EQ(body_outcome(R"({"kind":"describe","secret":{"name":"k","kind":"token","created_at":"t"},"stats":null})"),
            "invalid type: null, expected struct SecretStats");

  // Array items fill the fields in declared order, so 30 becomes the period and the missing last
  // item stays empty.
  EXPECT_EQ(read_body<body::Resolved>(R"(["resolved","dg==",30])"), (body::Resolved{"dg==", 30, std::nullopt}));
  EXPECT_EQ(read_body<body::Resolved>(R"({"kind":"resolved","value_b64":"dg==","totp_period":null})"),
            (body::Resolved{"dg==", std::nullopt, std::nullopt}));
  // An object body may hold elements in array form. The null in the middle becomes an empty
  // optional, and the omitted `failed` becomes 0.
  EXPECT_EQ(read_body<body::BreachReport>(R"({"kind":"breach_report","results":[["k",null,3]]})"),
            (body::BreachReport{{BreachFinding{"k", std::nullopt, 3}}, 0}));
  EXPECT_EQ(read_body<body::SyncStatus>(R"({"kind":"sync_status","paired":false,"device_id":"d","repo_id":null})"),
            (body::SyncStatus{false, std::nullopt, "d", std::nullopt, std::nullopt, false}));
  // The keys come in a different order from the fields of the struct, which shows that the object
  // form goes by name. The null and the absent field both end as nullopt.
  EXPECT_EQ(read_body<body::UnlockMethodStatus>(
                R"({"kind":"unlock_method_status","configured_mode":"keychain","biometric_available":true,"os":"macos",)"
                R"("keystore_entry_present":null})"),
            (body::UnlockMethodStatus{"keychain", std::nullopt, std::nullopt, true, "macos"}));
  EXPECT_EQ(read_body<body::BrowserCandidates>(R"(["browser_candidates",[],[]])"), body::BrowserCandidates{});
  EXPECT_EQ(read_body<body::BrowserFillValues>(R"({"kind":"browser_fill_values","values":[],"otp_expires_at":null})"),
            body::BrowserFillValues{});
  EXPECT_EQ(read_body<body::BrowserTaint>(R"({"kind":"browser_taint","dom":true,"network":false})"),
            (body::BrowserTaint{true, false, std::nullopt, std::nullopt}));

  // Lists keep the daemon's order and repeats.
  auto fill = read_body<body::BrowserFillValues>(
      R"({"kind":"browser_fill_values","values":[{"field":"otp","value_b64":"MQ=="},)"
      R"({"field":{"otp":null},"value_b64":"Mg=="},["password","Mw=="]],"otp_expires_at":"soon"})");
  // The three elements use three spellings: an object with a plain name, an object with a one-key
  // enumeration, and an array. Both `otp` entries survive. The expiry is kept as plain text, so
  // "soon" passes without being read as a time.
  EXPECT_EQ(fill, (body::BrowserFillValues{{BrowserFillValue{BrowserField::otp, "MQ=="},
                                            BrowserFillValue{BrowserField::otp, "Mg=="},
                                            BrowserFillValue{BrowserField::password, "Mw=="}},
                                           "soon"}));
  auto grants = read_body<body::Grants>(
      R"({"kind":"grants","grants":[{"name":"k","note":[1,2],"session_scoped":true,"expires_in_secs":60},)"
      R"(["j",false,18446744073709551615,3]]})");
  // The second grant's lifetime is the largest 64-bit unsigned value, 2^64 - 1, and must arrive
  // exactly; a detour through a double would round it. The u suffix is needed because the literal
  // does not fit a signed 64-bit type.
  EXPECT_EQ(grants.grants, (std::vector<GrantInfo>{GrantInfo{"k", true, 60, std::nullopt},
                                                   GrantInfo{"j", false, 18446744073709551615u, 3}}));
}

// The element records and enumerations of reply lists.
TEST(ResponseElements, RecordAndEnumRules) {
  struct Case {
    const char* result;
    const char* expected;
  };
  // The length in a too-short array's message is the zero-based position of the first item that
  // cannot be left out, not always the number of items sent. A BreachFinding of ["k"] has one
  // item, but its second field may be absent and its third may not, so the message says 2. In the
  // same way, four items of a PendingApprovalInfo are reported as 5, and ["q","k"] as 4.
  const Case cases[] = {
      {R"({"kind":"grants","grants":[{"name":"k","session_scoped":true}]})", "missing field `expires_in_secs`"},
      {R"({"kind":"grants","grants":[{"name":"k","session_scoped":true,"expires_in_secs":1,"remaining_uses":-1}]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"grants","grants":[{"name":"k","session_scoped":null,"expires_in_secs":1}]})",
       "invalid type: null, expected a boolean"},
      {R"({"kind":"grants","grants":[["k",true,1]]})", "invalid length 3, expected struct GrantInfo with 4 elements"},
      {R"({"kind":"grants","grants":[7]})", "invalid type: integer `7`, expected struct GrantInfo"},
      {R"({"kind":"breach_report","results":[["k"]]})",
       "invalid length 2, expected struct BreachFinding with 3 elements"},
      {R"({"kind":"pending_reveal_requests","requests":[{"id":"1","name":"k","requested_at":"t"}]})",
       "missing field `reason`"},
      {R"({"kind":"pending_approvals","requests":[{"id":"1","name":"k","requested_at":"t"}]})", "ok pending_approvals"},
      {R"({"kind":"pending_approvals","requests":[["1","k",null,null]]})",
       "invalid length 5, expected struct PendingApprovalInfo with 6 elements"},
      {R"({"kind":"pending_approvals","requests":[["1","k"]]})",
       "invalid length 2, expected struct PendingApprovalInfo with 6 elements"},
      {R"({"kind":"pending_reveal_requests","requests":[["1","k","r"]]})",
       "invalid length 3, expected struct PendingRevealInfo with 4 elements"},
      {R"({"kind":"browser_requests","requests":[{"request_id":"q","name":"k","tab_id":9223372036854775808,)"
       R"("created_at":"t"}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"kind":"browser_requests","requests":[{"request_id":"q","name":"k","tab_id":null,"created_at":"t"}]})",
       "ok browser_requests"},
      {R"({"kind":"browser_requests","requests":[["q","k"]]})",
       "invalid length 4, expected struct BrowserFillRequestInfo with 5 elements"},
      {R"({"kind":"browser_candidates","exact":[{"name":"k","kind":"login","has_username":true,"has_password":true,)"
       R"("has_otp":1,"match_kind":"exact"}],"related":[]})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"kind":"browser_candidates","exact":[["k",null,"login",true,true,false,"subdomain"]],"related":[]})",
       "ok browser_candidates"},
      {R"({"kind":"browser_candidates","exact":[["k",null,"login",true,true,false]],"related":[]})",
       "invalid length 6, expected struct BrowserCandidate with 7 elements"},
      {R"({"kind":"browser_candidates","exact":[["k",null,"login",true,true,false,"near"]],"related":[]})",
       "unknown variant `near`, expected one of `exact`, `subdomain`, `none`"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_outcome(c.result), c.expected) << c.result;

  // The same one-value forms for every enumeration inside a reply.
  struct EnumCase {
    // Raw JSON for the enumeration's value, quotes included, spliced into an otherwise valid
    // reply.
    const char* value;
    const char* expected;  // the wire name read, or the error
  };
  // The same forms as for error codes: a name, or an object with exactly one key whose value is
  // null or {}. The number 0 is refused, although a reply's `kind` would accept it as an index.
  const EnumCase buckets[] = {
      {R"("weak")", "weak"},
      {R"({"fair":null})", "fair"},
      {R"({"fair":{}})", "fair"},
      {R"("Weak")", "unknown variant `Weak`, expected one of `weak`, `fair`, `strong`"},
      {R"({"fair":1})", "invalid type: integer `1`, expected unit"},
      {R"({"fair":true})", "invalid type: boolean `true`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"weak":null,"fair":null})", "invalid value: map, expected map with a single key"},
      {"0", "invalid type: integer `0`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : buckets) {
    // Only `bucket` varies between rows; the other fields of the entry are valid, so an error here
    // must come from the bucket.
    auto r = read_response(R"({"id":"i","status":"ok","result":{"kind":"strength_report","checked":1,"entries":[)"
                           R"({"name":"k","bucket":)" +
                           std::string(c.value) + R"(,"entropy_bits":1,"length":1}]}})");
    // The pointer from `get` and the first entry are used unchecked, since the text above fixes
    // the kind and holds exactly one entry. Turning the value back into its wire name lets one
    // column hold either a result or an error.
    std::string got = r ? std::string(wire_name(r->outcome->get<body::StrengthReport>()->entries[0].bucket))
                        : r.error().message;
    EXPECT_EQ(got, c.expected) << c.value;
  }
  const EnumCase fields[] = {
      {R"("otp")", "otp"},
      {R"({"otp":{}})", "otp"},
      {R"("OTP")", "unknown variant `OTP`, expected one of `username`, `password`, `otp`"},
      {"2", "invalid type: integer `2`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {R"({"otp":null,"password":null})", "invalid value: map, expected map with a single key"},
      {R"({"otp":1})", "invalid type: integer `1`, expected unit"},
  };
  for (const auto& c : fields) {
    // This time the body is in array form with an object element inside, so the enumeration rules
    // are also checked along that path.
    auto r = read_response(R"({"id":"i","status":"ok","result":["browser_fill_values",[{"field":)" +
                           std::string(c.value) + R"(,"value_b64":""}]]})");
    std::string got = r ? std::string(wire_name(r->outcome->get<body::BrowserFillValues>()->values[0].field))
                        : r.error().message;
    EXPECT_EQ(got, c.expected) << c.value;
  }
}

}  // namespace
}  // namespace zelk::proto
