// Build-time tool: writes the header that gives the window's own unlock form
// the page's words and colours. The texts come from the page's catalogues
// (flat `"key": "text",` maps, one file per area, a folder per language), the
// colours from its style sheet's tokens (the dark palette in `:root`, the
// light one overriding it in `[data-theme="light"]`). Which key each of the
// form's labels shows and which token each of its colours takes comes from a
// list beside the form; which error codes have a text, and under which key,
// from the page's own map of them. It fails, and with it the build, when a
// key the form shows has no plain text in one of the languages, or a token no
// colour.
//
//   orvanta-unlock-texts-gen <list> <codes.ts> <tokens.css> <output.hpp> <language>=<catalogue folder>...
//
// <list>: lines "<member> <key>" (a label) and "colour <member> <token>";
//   `#` starts a comment.
// <codes.ts>: the source that holds `statusErrorKeys = { code: "key", ... };`.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCodesMap = "statusErrorKeys";

struct Failure {
  std::string what;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Failure{"cannot read " + p.string()};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// `digits` hex digits, all of `text`; nullopt for anything else.
std::optional<char32_t> hex_number(std::string_view text, std::size_t digits) {
  if (text.size() != digits || !std::all_of(text.begin(), text.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    return std::nullopt;
  }
  std::uint32_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v, 16);
  return static_cast<char32_t>(v);
}

// A reader of one source line.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  bool take(char c) {
    skip_space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // The rest is blank or a line comment.
  bool at_end() {
    skip_space();
    return i_ == s_.size() || s_.substr(i_).starts_with("//");
  }
  std::optional<std::string> identifier() {
    skip_space();
    const std::size_t from = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) != 0 || s_[i_] == '_')) ++i_;
    if (i_ == from) return std::nullopt;
    return std::string(s_.substr(from, i_ - from));
  }
  // A string literal in double or single quotes, its escapes read as
  // JavaScript reads them; nullopt when there is none here or it does not end
  // on this line.
  std::optional<std::string> string_literal() {
    skip_space();
    if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return std::nullopt;
    const char quote = s_[i_++];
    std::string out;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == quote) return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      const char e = s_[i_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'u': {
          const auto unit = hex_unit();
          if (!unit) return std::nullopt;
          char32_t c32 = *unit;
          // A surrogate pair is one character.
          if (c32 >= 0xd800 && c32 < 0xdc00 && s_.substr(i_).starts_with("\\u")) {
            i_ += 2;
            const auto low = hex_unit();
            if (!low || *low < 0xdc00 || *low >= 0xe000) return std::nullopt;
            c32 = 0x10000 + ((c32 - 0xd800) << 10) + (*low - 0xdc00);
          } else if (c32 >= 0xd800 && c32 < 0xe000) {
            return std::nullopt;
          }
          append_utf8(out, c32);
          break;
        }
        case '\\':
        case '"':
        case '\'':
        case '`': out += e; break;
        default: return std::nullopt;  // \x, \0, a line continuation: not in a catalogue
      }
    }
    return std::nullopt;
  }

 private:
  std::optional<char32_t> hex_unit() {
    const auto v = hex_number(s_.substr(i_, 4), 4);
    if (v) i_ += 4;
    return v;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

struct Entry {
  std::optional<std::string> text;  // nullopt: the key's value is not a plain text
  std::string where;
  int count = 0;
};

// One language's catalogue: every `"key": ...` line of the folder's sources.
std::map<std::string, Entry> read_catalogue(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(folder, ec)) {
    if (f.path().extension() == ".ts") files.push_back(f.path());
  }
  if (ec) throw Failure{"cannot read the catalogue folder " + folder.string() + ": " + ec.message()};
  std::sort(files.begin(), files.end());
  std::map<std::string, Entry> out;
  for (const auto& file : files) {
    const auto lines = lines_of(read_file(file));
    for (std::size_t n = 0; n < lines.size(); ++n) {
      Cursor c(lines[n]);
      const auto key = c.string_literal();
      if (!key || !c.take(':')) continue;
      std::optional<std::string> text = c.string_literal();
      if (text) {
        c.take(',');
        if (!c.at_end()) text.reset();  // a text joined to something else
      }
      Entry& e = out[*key];
      ++e.count;
      e.text = std::move(text);
      e.where = file.filename().string() + ":" + std::to_string(n + 1);
    }
  }
  return out;
}

// The page's error codes with a text in the unlock form, and the key of each,
// in the map's order.
std::vector<std::pair<std::string, std::string>> read_codes(const fs::path& source) {
  const auto lines = lines_of(read_file(source));
  std::size_t n = 0;
  while (n < lines.size() && !(lines[n].find(kCodesMap) != std::string::npos && lines[n].find("= {") != std::string::npos)) {
    ++n;
  }
  if (n == lines.size()) throw Failure{source.string() + " has no `" + std::string(kCodesMap) + " = {`"};
  std::vector<std::pair<std::string, std::string>> out;
  for (++n; n < lines.size(); ++n) {
    Cursor c(lines[n]);
    if (c.at_end()) continue;
    if (c.take('}')) {
      if (out.empty()) throw Failure{std::string(kCodesMap) + " in " + source.string() + " is empty"};
      return out;
    }
    Cursor quoted(lines[n]);
    auto code = quoted.string_literal();
    if (code) c = quoted;
    else code = c.identifier();
    std::optional<std::string> key;
    if (code && c.take(':')) key = c.string_literal();
    c.take(',');
    if (!key || !c.at_end()) {
      throw Failure{source.string() + ":" + std::to_string(n + 1) + ": not a `code: \"key\",` line of " +
                    std::string(kCodesMap)};
    }
    out.emplace_back(std::move(*code), std::move(*key));
  }
  throw Failure{std::string(kCodesMap) + " in " + source.string() + " does not end"};
}

struct FormList {
  std::vector<std::pair<std::string, std::string>> labels;   // member, catalogue key
  std::vector<std::pair<std::string, std::string>> colours;  // member, token
};

FormList read_list(const fs::path& list) {
  FormList out;
  const auto lines = lines_of(read_file(list));
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string line = lines[n].substr(0, lines[n].find('#'));
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(std::move(w));
    if (words.empty()) continue;
    if (words.size() == 3 && words[0] == "colour") out.colours.emplace_back(words[1], words[2]);
    else if (words.size() == 2 && words[0] != "colour") out.labels.emplace_back(words[0], words[1]);
    else throw Failure{list.string() + ":" + std::to_string(n + 1) + ": not a `<member> <key>` or `colour <member> <token>` line"};
  }
  if (out.labels.empty()) throw Failure{list.string() + " names no label"};
  return out;
}

// The style sheet's colour tokens: the dark palette, and the light one's
// overrides. A token's value is its `#rrggbb`, or nullopt for anything else.
struct Tokens {
  std::map<std::string, std::optional<unsigned>> dark, light;
};

Tokens read_tokens(const fs::path& css) {
  Tokens out;
  std::map<std::string, std::optional<unsigned>>* block = nullptr;
  bool dark_seen = false, light_seen = false;
  for (const auto& raw : lines_of(read_file(css))) {
    std::string_view line = raw;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (raw == ":root {") {
      block = &out.dark;
      dark_seen = true;
    } else if (raw == "[data-theme=\"light\"] {") {
      block = &out.light;
      light_seen = true;
    } else if (raw.starts_with("}")) {
      block = nullptr;
    } else if (block != nullptr && line.starts_with("--")) {
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string name(line.substr(2, colon - 2));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      std::optional<unsigned> colour;
      if (value.size() == 8 && value[0] == '#' && value[7] == ';') {
        if (const auto hex = hex_number(value.substr(1, 6), 6)) colour = static_cast<unsigned>(*hex);
      }
      (*block)[name] = colour;
    }
  }
  if (!dark_seen || !light_seen) throw Failure{css.string() + " has no `:root {` or no `[data-theme=\"light\"] {` block"};
  return out;
}

std::string c_string(std::string_view s) {
  std::string out(1, '"');
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += ch;  // UTF-8 as it stands: the sources are UTF-8
    }
  }
  out += '"';
  return out;
}

struct Language {
  std::string name;  // "en"
  fs::path folder;
  std::map<std::string, Entry> catalogue;
};

std::string symbol(const Language& l) {
  std::string s = "k" + l.name;
  s[1] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[1])));
  return s;
}

// The key's text in the language, or a line for the list of what is missing.
std::string text_of(const Language& l, const std::string& key, const std::string& wanted_by,
                    std::vector<std::string>& missing) {
  const auto it = l.catalogue.find(key);
  std::string why;
  if (it == l.catalogue.end()) why = "has no text";
  else if (it->second.count > 1) why = "is defined " + std::to_string(it->second.count) + " times";
  else if (!it->second.text) why = "is not a plain text (" + it->second.where + ")";
  else if (it->second.text->empty()) why = "has an empty text (" + it->second.where + ")";
  if (why.empty()) return *it->second.text;
  missing.push_back(l.name + " (" + l.folder.string() + "): " + key + " " + why + ", needed by " + wanted_by);
  return {};
}

// The token's colour in the theme, or a line for the list of what is missing.
unsigned colour_of(const Tokens& tokens, bool dark, const std::string& token, const std::string& member,
                   std::vector<std::string>& missing) {
  const auto* found = [&]() -> const std::optional<unsigned>* {
    if (!dark) {
      const auto it = tokens.light.find(token);
      if (it != tokens.light.end()) return &it->second;
    }
    const auto it = tokens.dark.find(token);
    return it != tokens.dark.end() ? &it->second : nullptr;
  }();
  if (found != nullptr && found->has_value()) return **found;
  missing.push_back(std::string(dark ? "dark" : "light") + " palette: --" + token +
                    (found == nullptr ? " is not a token" : " is not a #rrggbb colour") + ", needed by the form's " +
                    member);
  return 0;
}

std::string generate(const FormList& list, const std::vector<std::pair<std::string, std::string>>& codes,
                     const Tokens& tokens, const std::vector<Language>& languages, std::vector<std::string>& missing) {
  const auto& labels = list.labels;
  std::string out =
      "// Generated by orvanta-unlock-texts-gen from the page's catalogues and style\n"
      "// sheet: edit those, not this file.\n"
      "#pragma once\n\n#include <span>\n#include <string_view>\n\n"
      "namespace orvanta::platform::gtk::unlock_texts {\n\n"
      "struct CodeText {\n  std::string_view code;\n  std::string_view text;\n};\n\n"
      "struct FormTexts {\n";
  for (const auto& [member, key] : labels) out += "  std::string_view " + member + ";  // " + key + "\n";
  out += "  std::span<const CodeText> errors;\n};\n";
  for (const auto& l : languages) {
    const std::string k = symbol(l);
    out += "\ninline constexpr CodeText " + k + "Errors[] = {\n";
    for (const auto& [code, key] : codes) {
      out += "    {" + c_string(code) + ", " + c_string(text_of(l, key, "error code " + code, missing)) + "},\n";
    }
    out += "};\n\ninline constexpr FormTexts " + k + "{\n";
    for (const auto& [member, key] : labels) {
      out += "    " + c_string(text_of(l, key, "the form's " + member, missing)) + ",\n";
    }
    out += "    " + k + "Errors,\n};\n";
  }
  if (!list.colours.empty()) {
    out += "\n// The style sheet's tokens, as 0xrrggbb.\nstruct Palette {\n";
    for (const auto& [member, token] : list.colours) out += "  unsigned " + member + ";  // --" + token + "\n";
    out += "};\n";
    for (const bool dark : {true, false}) {
      out += std::string("\ninline constexpr Palette ") + (dark ? "kDark" : "kLight") + "{\n";
      for (const auto& [member, token] : list.colours) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%06x", colour_of(tokens, dark, token, member, missing));
        out += std::string("    ") + hex + ",\n";
      }
      out += "};\n";
    }
  }
  out += "\n}  // namespace orvanta::platform::gtk::unlock_texts\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: %s <list> <codes.ts> <tokens.css> <output.hpp> <language>=<catalogue folder>...\n",
                 argv[0]);
    return 2;
  }
  try {
    const auto list = read_list(argv[1]);
    const auto codes = read_codes(argv[2]);
    const auto tokens = read_tokens(argv[3]);
    std::vector<Language> languages;
    for (int i = 5; i < argc; ++i) {
      const std::string_view arg = argv[i];
      const auto eq = arg.find('=');
      if (eq == 0 || eq == std::string_view::npos) throw Failure{"not <language>=<folder>: " + std::string(arg)};
      Language l{std::string(arg.substr(0, eq)), fs::path(arg.substr(eq + 1)), {}};
      l.catalogue = read_catalogue(l.folder);
      languages.push_back(std::move(l));
    }
    std::vector<std::string> missing;
    const std::string header = generate(list, codes, tokens, languages, missing);
    if (!missing.empty()) {
      std::fprintf(stderr, "orvanta-unlock-texts-gen: the unlock form lacks %zu text(s) or colour(s):\n", missing.size());
      for (const auto& m : missing) std::fprintf(stderr, "  %s\n", m.c_str());
      return 1;
    }
    const fs::path output = argv[4];
    const fs::path partial = output.string() + ".part";
    {
      std::ofstream f(partial, std::ios::binary | std::ios::trunc);
      f << header;
      if (!f.flush()) throw Failure{"cannot write " + partial.string()};
    }
    fs::rename(partial, output);
  } catch (const Failure& f) {
    std::fprintf(stderr, "orvanta-unlock-texts-gen: %s\n", f.what.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvanta-unlock-texts-gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
