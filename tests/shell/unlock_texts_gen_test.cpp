// The generator of the unlock form's texts and colours: it reads the page's
// catalogues as the page reads them, and it stops the build, naming what is
// missing, when the form would have a label, an error code or a colour
// without its text or value.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

// A small page: two labels, two codes, two colours.
std::map<std::string, std::string> page() {
  // Keys are paths below the generated directory, values the file contents. The oddities are
  // deliberate: comments in the list and after entries, both quote styles, an unrelated export, a
  // CSS property that is no token, upper-case hex digits, and English split over two files while
  // Spanish has one.
  return {
      {"list", "# the form\nplaceholder form.placeholder\nunknown_error form.unknown  # trailing note\n"
               "colour background ink\ncolour on_accent on-accent\n"},
      {"errors.ts",
       "export const other = { x: \"y\" };\n"
       "/** Error code → key. */\n"
       "export const statusErrorKeys: Readonly<Record<string, string>> = {\n"
       "  bad_passphrase: \"form.error.bad_passphrase\",\n"
       "  \"daemon_not_answering\": 'form.error.late', // quoted\n"
       "};\n"},
      {"index.css",
       ":root {\n  --ink: #15120D;\n  --on-accent: #15120d;\n  color-scheme: dark;\n}\n"
       "[data-theme=\"light\"] {\n  --ink: #f3ecdd;\n}\n.btn { color: var(--ink); }\n"},
      {"en/a.ts",
       "export const a: Record<string, string> = {\n"
       "  \"form.placeholder\": \"Vault \\\"passphrase\\\"\",\n"
       "  \"form.unknown\": \"Unknown\\u00a0error\", // a comment\n"
       "};\n"},
      {"en/b.ts",
       "export const b: Record<string, string> = {\n"
       "  \"form.error.bad_passphrase\": \"Wrong — try again; it's `zelk`.\",\n"
       "  \"form.error.late\": \"Not answering \\ud83d\\udd11.\",\n"
       "};\n"},
      {"es/a.ts",
       "export const a: Record<string, string> = {\n"
       "  \"form.placeholder\": \"Frase\",\n  \"form.unknown\": \"Error\",\n"
       "  \"form.error.bad_passphrase\": \"Incorrecta\",\n  \"form.error.late\": \"No responde\",\n"
       "};\n"},
  };
}

// A status of -1 means the tool did not end by itself. An empty header stands for one that was not
// written, which the failure cases depend on.
struct Generated {
  int status = -1;
  std::string errors;
  std::string header;
};

// Each call is a complete run: lay out the files, start the tool, collect status, stderr and
// header, remove everything. The process id keeps test programs running side by side apart; calls
// within one process share the name, hence the removal at the start as well.
Generated generate(const std::map<std::string, std::string>& files) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("unlock_texts_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  for (const auto& [name, text] : files) {
    fs::create_directories((dir / name).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before the tool starts.
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  // Made even when no file was listed for a language, so that the directories named on the command
  // line exist.
  fs::create_directories(dir / "en");
  fs::create_directories(dir / "es");
  const fs::path out = dir / "out.hpp";
  // The tool takes the list, the code map, the stylesheet and the output path in that order, then
  // one language=directory pair for each catalogue. Its stderr goes to a file, as the call below
  // returns nothing but a status.
  const std::string command = std::string(ORVANTA_UNLOCK_TEXTS_GEN) + " " + (dir / "list").string() + " " +
                              (dir / "errors.ts").string() + " " + (dir / "index.css").string() + " " +
                              out.string() + " en=" + (dir / "en").string() + " es=" + (dir / "es").string() + " 2>" +
                              (dir / "stderr").string();
  Generated run;
  const int raw = std::system(command.c_str());
  // The call returns a wait status and not the exit code: on Linux an exit with 1 arrives as 256.
  // A tool ended by a signal gives -1, which matches neither expected status.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream err(dir / "stderr");
  run.errors.assign(std::istreambuf_iterator<char>(err), {});
  std::ifstream header(out);
  if (header) run.header.assign(std::istreambuf_iterator<char>(header), {});
  fs::remove_all(dir);
  return run;
}

TEST(UnlockTextsGen, ReadsTheCataloguesAsThePageDoes) {
  const Generated run = generate(page());
  ASSERT_EQ(run.status, 0) << run.errors;
  // Escapes read as JavaScript reads them, written back as C++ source.
  EXPECT_NE(run.header.find(R"("Vault \"passphrase\"")"), std::string::npos) << run.header;
  // The catalogue spells this character as an escape, and the header must hold the character
  // itself.
  EXPECT_NE(run.header.find("\"Unknown\u00a0error\""), std::string::npos);
  // Two escapes form one surrogate pair: 0xd83d gives 0x3d and 0xdd11 gives 0x111, so the
  // character is 0x10000 + 0x3d * 0x400 + 0x111 = 0x1F511. The pair is also looked up by error
  // code, with the catalogue key already resolved.
  EXPECT_NE(run.header.find("{\"daemon_not_answering\", \"Not answering \U0001F511.\"}"), std::string::npos);
  EXPECT_NE(run.header.find("{\"bad_passphrase\", \"Wrong — try again; it's `zelk`.\"}"), std::string::npos);
  EXPECT_NE(run.header.find("{\"bad_passphrase\", \"Incorrecta\"}"), std::string::npos);
  // The light palette overrides the dark one where it has the token.
  EXPECT_NE(run.header.find("kDark{\n    0x15120d,\n    0x15120d,\n}"), std::string::npos) << run.header;
  // The light block sets only `--ink`, so the second value is the dark one carried over. Both
  // palettes follow the order of the colour lines in the list, and hex digits come out in lower
  // case.
  EXPECT_NE(run.header.find("kLight{\n    0xf3ecdd,\n    0x15120d,\n}"), std::string::npos) << run.header;
}

// Each case spoils the good page in one place, so the complaint can come only from that edit. The
// expected text names the key, token or line to look for, and for an error code also the code that
// needs the key.
TEST(UnlockTextsGen, AnythingTheFormWouldShowWithoutATextStopsTheBuild) {
  struct Case {
    const char* name;
    const char* file;
    std::string from, to;
    const char* says;
  };
  const Case cases[] = {
      {"a code's text missing in one language", "es/a.ts", "  \"form.error.late\": \"No responde\",\n", "",
       "form.error.late has no text, needed by error code daemon_not_answering"},
      {"a label's text missing", "en/a.ts", "\"form.unknown\"", "\"form.unknwn\"", "form.unknown has no text"},
      {"a text built from other values", "es/a.ts", "\"Frase\",", "\"Frase\" + NB,", "form.placeholder is not a plain text"},
      {"an empty text", "es/a.ts", "\"Error\"", "\"\"", "form.unknown has an empty text"},
      {"a key defined twice", "es/a.ts", "  \"form.placeholder\": \"Frase\",\n",
       "  \"form.placeholder\": \"Frase\",\n  \"form.placeholder\": \"Otra\",\n", "form.placeholder is defined 2 times"},
      {"an escape the tool does not read", "en/b.ts", "\\ud83d\\udd11", "\\x41", "form.error.late is not a plain text"},
      {"a code map line it cannot read", "errors.ts", "  bad_passphrase: \"form.error.bad_passphrase\",\n",
       "  ...others,\n", "not a `code: \"key\",` line"},
      {"no code map", "errors.ts", "statusErrorKeys", "unlockKeys", "has no `statusErrorKeys = {`"},
      {"an empty code map", "errors.ts",
       "  bad_passphrase: \"form.error.bad_passphrase\",\n  \"daemon_not_answering\": 'form.error.late', // quoted\n",
       "", "is empty"},
      {"a colour's token missing", "index.css", "  --on-accent: #15120d;\n", "", "--on-accent is not a token"},
      {"a token that is not a colour", "index.css", "--ink: #f3ecdd;", "--ink: var(--x);",
       "light palette: --ink is not a #rrggbb colour"},
      {"a list line it cannot read", "list", "colour on_accent on-accent", "colour on_accent", "not a `<member> <key>`"},
  };
  for (const auto& c : cases) {
    auto files = page();
    // Refers into a fresh copy of the page, so cases do not affect each other; a misspelt file
    // name throws here.
    std::string& text = files.at(c.file);
    const auto at = text.find(c.from);
    // Guards the table against changes to the page: if the text to replace were gone, the case
    // would no longer test its edit.
    ASSERT_NE(at, std::string::npos) << c.name;
    text.replace(at, c.from.size(), c.to);
    const Generated run = generate(files);
    // Exactly 1 is the tool's own refusal. A crash gives -1 and a program the shell cannot find
    // gives 127, so neither passes for a refusal.
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_NE(run.errors.find(c.says), std::string::npos) << c.name << ": " << run.errors;
    // A header left behind by a failed run could be picked up by a later build step, so a refusal
    // must leave none.
    EXPECT_TRUE(run.header.empty()) << c.name << ": a header was written";
  }
}

}  // namespace
