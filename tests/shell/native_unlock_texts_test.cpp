// The main window's own unlock form speaks the page's language and gives a
// failed unlock the page's text for it.
#include <gtest/gtest.h>

#include <string>

#include "platform/native_unlock.hpp"

namespace {

using orvanta::platform::Answer;
using orvanta::platform::gtk::form_language;
using orvanta::platform::gtk::FormLanguage;
using orvanta::platform::gtk::unlock_error_text;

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

}  // namespace
