/*
 * Fetches the release manifest through a libcurl opened at run time, gathers the reply in a
 * bounded buffer and turns it into an UpdateStatus. check() runs the transfer and hands a 2xx body
 * to evaluate(), which decodes it, compares versions by way of parse_semver() and filters the
 * release address through release_page(). A failed load, transfer or decode ends in failed(), so
 * the caller sees checked false. The mutex guards only the settings installed by tests; the loaded
 * library is shared by later checks.
 */
#include "update.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>

#ifndef ORVANTA_RELEASE_MANIFEST_URL
#define ORVANTA_RELEASE_MANIFEST_URL "https://releases.orvanta.dev/releases/latest.json"
#endif
#ifndef ORVANTA_PRODUCT_HOST
#define ORVANTA_PRODUCT_HOST "orvanta.dev"
#endif

namespace orvanta::update {
namespace {

std::mutex g_mutex;
std::optional<Settings> g_test_settings;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct Body {
  std::string text;
  bool too_large = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  // Tested before appending, so the text never grows past the limit of 65,536 bytes: with 60,000
  // held, a block of 6,000 is refused whole, while one of 5,536 just fits.
  if (body->text.size() + n > kMaxManifestBytes) {
    body->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  body->text.append(data, n);
  return n;
}

// libcurl, loaded on the first check rather than with the program: it and
// the dozen TLS, LDAP and SSH libraries it needs would otherwise be mapped and
// bound at every start, for a check that runs now and then.
struct Curl {
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL* handle) = nullptr;
  // Variadic as in libcurl, so the compiler converts nothing: numeric options must be passed as
  // long, hence the 1L and the cast in check().
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
  CURLcode (*easy_perform)(CURL* handle) = nullptr;
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
};

// F is deduced from the field, so the symbol is cast to whatever type Curl declares; those types
// must match libcurl's own.
template <class F>
bool bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

// The library, or nullptr when it cannot be loaded (the check then reports
// that it did not run). Loaded once and kept.
const Curl* curl_library() {
  // The static is initialised once, even with several threads calling. A failure is kept too: a
  // library that was missing at the first check is not tried again while the program runs.
  static const std::optional<Curl> lib = []() -> std::optional<Curl> {
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a transfer;
    // RTLD_LOCAL keeps libcurl's symbols from resolving those of libraries loaded later.
    void* h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return std::nullopt;
    Curl c;
    const bool bound = bind(h, "curl_global_init", c.global_init) && bind(h, "curl_easy_init", c.easy_init) &&
                       bind(h, "curl_easy_cleanup", c.easy_cleanup) && bind(h, "curl_easy_setopt", c.easy_setopt) &&
                       bind(h, "curl_easy_perform", c.easy_perform) && bind(h, "curl_easy_getinfo", c.easy_getinfo);
    // The global set-up has to come before the first easy handle; doing it inside the initialiser
    // means it is done once, before the pointers are given out.
    if (!bound || c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      dlclose(h);
      return std::nullopt;
    }
    return c;
  }();
  return lib ? &*lib : nullptr;
}

UpdateStatus failed(std::string_view current) {
  UpdateStatus s;
  s.current = std::string(current);
  return s;
}

}  // namespace

Settings settings() {
  {
    // The copy is made under the lock, so a test replacing the settings cannot change those a
    // running check already holds.
    std::lock_guard lock(g_mutex);
    if (g_test_settings) return *g_test_settings;
  }
  return Settings{ORVANTA_RELEASE_MANIFEST_URL, std::nullopt, std::chrono::milliseconds(6000), ORVANTA_PRODUCT_HOST};
}

void install_settings_for_tests(std::optional<Settings> s) {
  std::lock_guard lock(g_mutex);
  g_test_settings = std::move(s);
}

std::optional<Version> parse_semver(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  // Cuts off pre-release and build parts, so they play no role in the comparison: 1.3.0-beta and
  // 1.3.0 count as equal. Without either sign find_first_of gives npos and the text stays whole.
  text = text.substr(0, text.find_first_of("-+"));
  Version v{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    const std::string_view piece = text.substr(0, dot);
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v[i]);
    // The digits were checked above, so what fails here is a number too big for 64 bits; it gives
    // none instead of wrapping round.
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return v;
}

std::optional<std::string> release_page(std::string_view url, std::string_view product_host) {
  constexpr std::string_view scheme = "https://";
  // At least one character must follow the scheme. An empty product host is refused because the
  // suffix test below would accept it for a host ending in a dot.
  if (url.size() <= scheme.size() || product_host.empty()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (lower(url[i]) != scheme[i]) return std::nullopt;
  }
  // Nothing that parsers disagree on: no white space, controls or backslashes.
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '\\') return std::nullopt;
  }
  const std::string_view rest = url.substr(scheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // With user info, the part before the @ could read like the product's host while the real one
  // comes after it.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  // The port is cut off so that it does not disturb the host comparison; it must be a non-empty
  // run of digits, but its range is not checked.
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    authority = authority.substr(0, colon);
  }
  std::string host(authority);
  std::transform(host.begin(), host.end(), host.begin(), lower);
  std::string want(product_host);
  std::transform(want.begin(), want.end(), want.begin(), lower);
  const bool same = host == want;
  // The character before the suffix must be a dot. For the product host "a.b", "x.a.b" passes
  // since host[5 - 3 - 1] is the dot, while "xxa.b" has an x there and fails.
  const bool below = host.size() > want.size() + 1 && host.ends_with(want) && host[host.size() - want.size() - 1] == '.';
  if (!same && !below) return std::nullopt;
  return std::string(url);
}

UpdateStatus evaluate(std::string_view body, std::string_view current, std::string_view product_host) {
  auto manifest = zelk::proto::from_reply_text<LatestManifest>(body);
  if (!manifest) return failed(current);
  UpdateStatus s;
  s.current = std::string(current);
  // Set as soon as the manifest decodes; an unreadable version or a refused address leaves it
  // true.
  s.checked = true;
  const auto latest = parse_semver(manifest->version);
  const auto ours = parse_semver(current);
  // Both versions must parse, else no update is reported. The arrays compare number by number from
  // the left, so 1.10.0 is newer than 1.9.9.
  s.update_available = latest && ours && *latest > *ours;
  s.latest = std::move(manifest->version);
  if (manifest->url) s.url = release_page(*manifest->url, product_host);
  return s;
}

UpdateStatus check(const Settings& settings, std::string_view current) {
  const Curl* lib = curl_library();
  if (lib == nullptr) return failed(current);
  // The library's own cleanup is the deleter, so each return below releases the handle; a null
  // handle is not passed to it.
  std::unique_ptr<CURL, void (*)(CURL*)> curl(lib->easy_init(), lib->easy_cleanup);
  if (!curl) return failed(current);
  const std::string agent = "orvanta/" + std::string(current);
  Body body;
  CURL* h = curl.get();
  const auto setopt = lib->easy_setopt;
  // The chain stops at the first option that is refused and the check then fails, so a libcurl
  // that does not know the https-only options is not used without them. NOSIGNAL keeps time-outs
  // from using signals, which suits a program with threads.
  bool set = setopt(h, CURLOPT_URL, settings.endpoint.c_str()) == CURLE_OK &&
             setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
             setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
             setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
             setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
             setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count())) == CURLE_OK &&
             setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             setopt(h, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
             setopt(h, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
             setopt(h, CURLOPT_WRITEFUNCTION, &on_data) == CURLE_OK &&
             setopt(h, CURLOPT_WRITEDATA, &body) == CURLE_OK;
  if (set && settings.ca_file) set = setopt(h, CURLOPT_CAINFO, settings.ca_file->c_str()) == CURLE_OK;
  if (!set || lib->easy_perform(h) != CURLE_OK || body.too_large) return failed(current);
  long status = 0;
  lib->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // FAILONERROR already turns codes from 400 up into errors; this also rejects others outside 2xx,
  // such as a redirect without a target.
  if (status < 200 || status > 299) return failed(current);
  return evaluate(body.text, current, settings.product_host);
}

}  // namespace orvanta::update
