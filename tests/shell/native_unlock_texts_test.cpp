// The main window's own unlock form speaks the page's language (the person's
// choice, else the system's) in their palette, gives a failed unlock the
// page's text for it, offers what the presence check allows, and follows the
// vault as the page's status answers show it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/gtk_shell.hpp"
#include "platform/native_unlock.hpp"

namespace {

using orvanta::platform::Answer;
using orvanta::platform::gtk::form_language;
using orvanta::platform::gtk::FormLanguage;
using orvanta::platform::gtk::Appearance;
using orvanta::platform::gtk::FormLook;
using orvanta::platform::gtk::parse_appearance;
using orvanta::platform::gtk::parse_presence_offer;
using orvanta::platform::gtk::resolve_look;
using orvanta::platform::gtk::unlock_error_text;
using orvanta::platform::gtk::vault_seen_in_status;
using orvanta::platform::gtk::VaultSeen;

TEST(NativeUnlockTexts, TheLanguageIsTheOneTheWebViewTakesFromTheLocale) {
  struct Case {
    const char* locale;
    FormLanguage expected;
  };
  const Case cases[] = {
      {"es_ES.UTF-8", FormLanguage::es}, {"es_MX", FormLanguage::es},    {"ES", FormLanguage::es},
      {"en_GB.UTF-8", FormLanguage::en}, {"de_DE.UTF-8", FormLanguage::en},
      // Not installed: the process keeps "C", and so does the web view.
      {"C", FormLanguage::en},           {"C.UTF-8", FormLanguage::en}, {"POSIX", FormLanguage::en},
      {"e", FormLanguage::en},           {"", FormLanguage::en},        {nullptr, FormLanguage::en},
  };
  for (const auto& c : cases) EXPECT_EQ(form_language(c.locale), c.expected) << (c.locale != nullptr ? c.locale : "(none)");
}

TEST(NativeUnlockTexts, AFailedUnlockReadsAsThePagesText) {
  struct Case {
    Answer answer;
    FormLanguage language;
    std::string expected;
  };
  const std::string wrong = R"({"code":"bad_passphrase","kind":"status","message":"bad passphrase"})";
  const Case cases[] = {
      {Answer::error_object(wrong), FormLanguage::en, "Wrong passphrase. Try again."},
      {Answer::error_object(wrong), FormLanguage::es, "Frase de contraseña incorrecta. Inténtalo de nuevo."},
      {Answer::error_object(R"({"code":"cancelled","kind":"biometrics","message":"x"})"), FormLanguage::es,
       "Se canceló el desbloqueo."},
      // A daemon past the call's time limit: what to do, in both languages.
      {Answer::error_object(R"({"code":"daemon_not_answering","kind":"not_reachable","message":"late"})"),
       FormLanguage::en, "The Orvanta daemon isn't answering. Try again, or restart it with “zelk daemon restart”."},
      {Answer::error_object(R"({"code":"daemon_not_answering","kind":"not_reachable","message":"late"})"),
       FormLanguage::es, "El daemon de Orvanta no responde. Inténtalo de nuevo o reinícialo con «zelk daemon restart»."},
      // A code the catalogue has no text for shows its kind and message.
      {Answer::error_object(R"({"code":"odd","kind":"ipc","message":"socket closed"})"), FormLanguage::es,
       "ipc: socket closed"},
      {Answer::error_object(R"({"message":"only a message"})"), FormLanguage::en, "only a message"},
      {Answer::text("malformed invocation"), FormLanguage::en, "malformed invocation"},
      {Answer::text(""), FormLanguage::es, "Error desconocido"},
      {Answer::error_object("not json"), FormLanguage::en, "Unknown error"},
      {Answer::error_object("[1,2]"), FormLanguage::es, "Error desconocido"},
  };
  for (const auto& c : cases) EXPECT_EQ(unlock_error_text(c.answer, c.language), c.expected) << c.answer.body;
}

TEST(NativeUnlockLook, ThePersonsChoicesAsThePageKeepsThemWithAnythingElseAsSystem) {
  struct Case {
    const char* stored;
    Appearance expected;
  };
  const Case cases[] = {
      {R"({"language":"es","theme":"dark"})", {"es", "dark"}},
      {R"({"theme":"light","language":"en"})", {"en", "light"}},
      {R"({"language":"fr","theme":"blue"})", {"system", "system"}},
      {R"({"language":1,"theme":null})", {"system", "system"}},
      {R"({"language":"es"})", {"es", "system"}},
      {"", {}},
      {"not json", {}},
      {R"(["es","dark"])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_appearance(c.stored), c.expected) << c.stored;
  // What the shell keeps reads back the same.
  const Appearance chosen{"es", "light"};
  EXPECT_EQ(parse_appearance(orvanta::platform::gtk::appearance_json(chosen)), chosen);
}

TEST(NativeUnlockLook, SystemResolvesAsThePageResolvesIt) {
  struct Case {
    Appearance chosen;
    FormLanguage system_language;
    bool system_dark;
    FormLook expected;
  };
  const Case cases[] = {
      {{"es", "dark"}, FormLanguage::en, false, {FormLanguage::es, true}},
      {{"en", "light"}, FormLanguage::es, true, {FormLanguage::en, false}},
      {{"system", "system"}, FormLanguage::es, true, {FormLanguage::es, true}},
      {{"system", "system"}, FormLanguage::en, false, {FormLanguage::en, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_look(c.chosen, c.system_language, c.system_dark), c.expected)
        << c.chosen.language << " " << c.chosen.theme;
  }
}

TEST(NativeUnlockOffer, ThePresenceButtonOnlyWhereTheCheckIsAvailable) {
  const auto offer = [](Answer a) { return parse_presence_offer(a); };
  EXPECT_TRUE(offer(Answer::ok(R"({"available":true,"kind":"passcode","reason":null})")).available);
  EXPECT_EQ(offer(Answer::ok(R"({"available":true,"kind":"passcode","reason":null})")).kind, "passcode");
  EXPECT_FALSE(offer(Answer::ok(R"({"available":false,"kind":"none","reason":"no polkit"})")).available);
  EXPECT_FALSE(offer(Answer::ok(R"({"available":"yes"})")).available);
  EXPECT_FALSE(offer(Answer::text("command biometrics_capability not found")).available);
  EXPECT_FALSE(offer(Answer::ok("garbage")).available);
}

TEST(NativeUnlockFollowsTheVault, AStatusAnswerShowsLockedUnlockedOrNoDaemon) {
  struct Case {
    Answer answer;
    std::optional<VaultSeen> expected;
  };
  const auto answer = [](const char* unlocked, const char* reachable, const char* outdated) {
    return Answer::ok(std::string(R"({"protocol_version":3,"unlocked":)") + unlocked +
                      R"(,"vault_path":"/v","daemon_reachable":)" + reachable + R"(,"outdated_daemon":)" + outdated +
                      "}");
  };
  const Case cases[] = {
      {answer("false", "true", "false"), VaultSeen::locked},
      {answer("true", "true", "false"), VaultSeen::unlocked},
      {answer("false", "false", "false"), VaultSeen::unreachable},
      {answer("false", "false", "true"), VaultSeen::unreachable},
      {Answer::ok(R"({"unlocked":false})"), std::nullopt},
      {Answer::ok("[]"), std::nullopt},
      {Answer::text("nope"), std::nullopt},
      {Answer::error_object(R"({"code":"x","kind":"daemon","message":"y"})"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vault_seen_in_status(c.answer), c.expected) << c.answer.body;
}

}  // namespace
