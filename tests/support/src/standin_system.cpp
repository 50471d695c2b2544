// The stand-in's system methods: pairing and sync, encrypted backups to a
// file, passphrase rotation, keystore re-stash and the first run.
//
// Pairing is simulated within one stand-in: the pairing code is six words,
// the messages are random bytes, and the sealed handoff carries the sync
// repository id (and the relay) in clear inside its Base64 so that a second
// stand-in can finish the handshake. Backups are real files: a small header,
// an Argon2id salt, and the secrets as JSON sealed with XSalsa20-Poly1305
// (libsodium's secretbox) under the key derived from the backup passphrase.
#include <sodium.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "standin_state.hpp"

namespace zelk::testing {

namespace m = proto::method;
using State = StandinDaemon::State;

namespace {


// Gives two lower-case digits per byte, so random_hex(16) is 32 characters long.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex also writes a closing zero byte and needs room for it; the extra character is
  // dropped again below.
  std::string out(bytes * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), raw.data(), raw.size());
  out.pop_back();
  return out;
}

std::string random_b64(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return encode_b64(raw);
}

// The words must stay lower-case and free of blanks, commas and hyphens: code_words folds case and
// splits at those characters, and PairAcceptStart compares its result with this list exactly.
constexpr std::array<std::string_view, 16> kWords = {"amber", "bison", "cedar", "delta", "ember", "fjord",
                                                      "grove", "harbor", "iris", "juniper", "kestrel", "lumen",
                                                      "maple", "nectar", "orbit", "pebble"};
constexpr std::size_t kCodeWords = 6;

// The typed code in its words: any run of blanks, commas and hyphens
// separates them; letters in any case.
std::vector<std::string> code_words(std::string_view typed) {
  // For example, "Amber, bison-CEDAR" gives amber, bison and cedar.
  std::vector<std::string> words;
  std::string cur;
  for (char ch : typed) {
    if (ch == ' ' || ch == ',' || ch == '-' || ch == '\t' || ch == '\n') {
      // The test for an empty word keeps a run such as ", " from adding one. A moved-from string
      // has an unspecified value, so it is cleared before the next word is collected.
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch));
    }
  }
  // The last word usually has no separator after it and is added here.
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

// Upper-case digits are refused. PairInitStart puts the id into its URI without percent-encoding,
// which works because only these characters get through.
bool is_session_id(std::string_view s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Keeps letters, digits and "-._~", and writes each other byte as % and two upper-case hex digits:
// ':' is 0x3A, so it becomes "%3A". The loop variable must be unsigned, since a negative char
// would index outside kHex and is not valid input for isalnum.
std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// PairInitFinish puts this in front of the handoff and PairAcceptFinish requires it, so both must
// use the same text.
constexpr std::string_view kHandoffPrefix = "zelk-standin-handoff\n";

// There is no default case, so a compiler can warn when an enumerator is added; the return after
// the switch covers values outside the enumeration.
std::string_view unlock_outcome(proto::UnlockMethod method) {
  switch (method) {
    case proto::UnlockMethod::biometric: return "biometric";
    case proto::UnlockMethod::keystore: return "secret_service";
    case proto::UnlockMethod::interactive: return "no_keychain";
  }
  return "no_keychain";
}

// ---------------------------------------------------------------- backup file

constexpr std::string_view kBackupMagic = "ZELK-STANDIN-BACKUP 1\n";

// The value travels as Base64 because it may hold bytes that a JSON string cannot carry.
struct BackupField {
  std::string name;
  proto::FieldKind kind = proto::FieldKind::text;
  std::optional<std::string> label;
  std::string value_b64;

  static constexpr std::string_view record_name = "BackupField";
  // These keys are part of the backup format: renaming one would make existing backup files
  // unreadable.
  static constexpr auto fields() {
    using R = BackupField;
    return std::tuple{proto::required("name", &R::name), proto::required("kind", &R::kind),
                      proto::optional("label", &R::label), proto::required("value_b64", &R::value_b64)};
  }
};

struct BackupEntry {
  proto::SecretMeta meta;
  std::string value_b64;
  // The underscore keeps the member apart from the static function fields(); the JSON key is plain
  // "fields".
  std::vector<BackupField> fields_;

  static constexpr std::string_view record_name = "BackupEntry";
  static constexpr auto fields() {
    using R = BackupEntry;
    return std::tuple{proto::required("meta", &R::meta), proto::required("value_b64", &R::value_b64),
                      proto::required("fields", &R::fields_)};
  }
};

// Export and import must derive the same key from the same passphrase and salt. The file stores
// the salt but not the cost limits or the algorithm, so changing those here would lock out
// existing backups. Returns false when the derivation fails, for instance for lack of memory.
bool derive_key(std::array<unsigned char, crypto_secretbox_KEYBYTES>& key, std::string_view passphrase,
                const unsigned char* salt) {
  return crypto_pwhash(key.data(), key.size(), passphrase.data(), passphrase.size(), salt,
                       crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                       crypto_pwhash_ALG_ARGON2ID13) == 0;
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace

// ---------------------------------------------------------------- pairing

std::string State::sync_device_id() {
  // Made once and then kept, so later calls give the same id; SyncForget does not reset it either.
  if (sync.device_id.empty()) sync.device_id = "dev_" + random_hex(8);
  return sync.device_id;
}

// Opens the initiating side's session. The sync state stays as it is until PairInitFinish, so an
// abandoned handshake leaves an earlier pairing in place.
Outcome State::handle(const m::PairInitStart& r) {
  if (r.relay_url.empty()) return bad_request("relay_url must not be empty");
  if (!is_session_id(r.session_id)) return bad_request("session_id must be 32 lower-case hexadecimal digits");
  if (sync.paired && !r.force) {
    return refuse(proto::ErrorCode::already_exists, "this vault is already paired; pair again with force");
  }
  PairSession s;
  s.initiator = true;
  s.relay_url = r.relay_url;
  proto::body::PairInitStarted out;
  // Each word is drawn independently and may repeat; randombytes_uniform(16) gives an index from 0
  // to 15 without bias.
  for (std::size_t i = 0; i < kCodeWords; ++i) out.pairing_code.emplace_back(kWords[randombytes_uniform(kWords.size())]);
  out.pair_session = "ps_" + random_hex(12);
  out.outbound_msg_b64 = random_b64(32);
  // The relay address has to be encoded, or an '&' or '=' in it would be read as part of the
  // query's own structure.
  out.qr_uri = "orvanta://pair?relay=" + percent_encode(r.relay_url) + "&session=" + r.session_id;
  // The id is copied as the map key here, before the next line moves the reply away.
  pair_sessions.emplace(out.pair_session, std::move(s));
  return proto::ResponseBody{std::move(out)};
}

Outcome State::handle(const m::PairAcceptStart& r) {
  const auto words = code_words(r.pairing_code);
  const bool known = words.size() == kCodeWords && std::all_of(words.begin(), words.end(), [](const std::string& w) {
                       return std::find(kWords.begin(), kWords.end(), w) != kWords.end();
                     });
  if (!known) return bad_request("the pairing code is not six known words");
  if (sync.paired && !r.force) {
    return refuse(proto::ErrorCode::already_exists, "this vault is already paired; pair again with force");
  }
  proto::body::PairAcceptStarted out;
  out.pair_session = "ps_" + random_hex(12);
  out.outbound_msg_b64 = random_b64(32);
  // The default session has initiator false, which is how PairAcceptFinish tells its own sessions
  // from those of PairInitFinish.
  pair_sessions.emplace(out.pair_session, PairSession{});
  return proto::ResponseBody{std::move(out)};
}

Outcome State::handle(const m::PairInitFinish& r) {
  const auto it = pair_sessions.find(r.pair_session);
  // A session opened by the accepting side is answered like an unknown one, so each finish step
  // serves only its own kind of start.
  if (it == pair_sessions.end() || !it->second.initiator) {
    return refuse(proto::ErrorCode::not_found, "pairing session expired or unknown");
  }
  // The message need only decode to at least one byte; its content is not used. A refusal here
  // leaves the session in place, so the caller can try again with the same id.
  const auto peer = decode_b64(r.peer_msg_b64);
  if (!peer || peer->empty()) return bad_request("peer_msg_b64 is not a pairing message");
  const std::string repo_id = "repo_" + random_hex(16);
  proto::body::PairInitFinished out;
  // The decoded text is the prefix, the repository id, a newline and the relay address.
  // PairAcceptFinish takes it apart in that order.
  out.sealed_handoff_b64 = encode_b64(std::string(kHandoffPrefix) + repo_id + "\n" + it->second.relay_url);
  out.repo_id = repo_id;
  sync.paired = true;
  sync.repo_id = repo_id;
  sync.paired_at = ts(now());
  sync.relay_url = it->second.relay_url;
  // Names sent to an earlier repository do not count for the new one, so the next SyncNow reports
  // them as pushed again.
  sync.pushed.clear();
  // Must come after the last use of the iterator. Each session can be finished once.
  pair_sessions.erase(it);
  return proto::ResponseBody{std::move(out)};
}

Outcome State::handle(const m::PairAcceptFinish& r) {
  const auto it = pair_sessions.find(r.pair_session);
  if (it == pair_sessions.end() || it->second.initiator) {
    return refuse(proto::ErrorCode::not_found, "pairing session expired or unknown");
  }
  const auto peer = decode_b64(r.peer_msg_b64);
  if (!peer || peer->empty()) return bad_request("peer_msg_b64 is not a pairing message");
  const auto handoff = decode_b64(r.sealed_handoff_b64);
  // Checking the prefix first also makes the substr below valid, since the text is then at least
  // that long.
  if (!handoff || !handoff->starts_with(kHandoffPrefix)) return bad_request("the sealed handoff could not be opened");
  const std::string body = handoff->substr(kHandoffPrefix.size());
  const auto nl = body.find('\n');
  const std::string repo_id = body.substr(0, nl);
  if (repo_id.empty()) return bad_request("the sealed handoff could not be opened");
  sync.paired = true;
  sync.repo_id = repo_id;
  sync.paired_at = ts(now());
  // A handoff without a relay address leaves the configured one as it was.
  if (nl != std::string::npos && nl + 1 < body.size()) sync.relay_url = body.substr(nl + 1);
  sync.pushed.clear();
  pair_sessions.erase(it);
  return proto::ResponseBody{proto::body::PairAcceptFinished{repo_id}};
}

// ---------------------------------------------------------------- sync

Outcome State::handle(const m::SyncStatus&) {
  proto::body::SyncStatus out;
  out.paired = sync.paired;
  out.repo_id = sync.repo_id;
  // Asking for the status creates the device id if there is none yet.
  out.device_id = sync_device_id();
  out.paired_at = sync.paired_at;
  out.relay_url = sync.relay_url;
  // Only whether a token is set is reported, not the token itself.
  out.bearer_set = sync.bearer_token.has_value();
  return proto::ResponseBody{std::move(out)};
}

Outcome State::handle(const m::SyncConfigure& r) {
  // All checks come before the first change, so a refused request alters neither setting.
  if (r.relay_url && r.clear_relay_url) return bad_request("relay_url and clear_relay_url are both given");
  if (r.bearer_token && r.clear_bearer_token) return bad_request("bearer_token and clear_bearer_token are both given");
  if (r.relay_url && !r.relay_url->starts_with("https://") && !r.relay_url->starts_with("http://127.0.0.1") &&
      !r.relay_url->starts_with("http://localhost")) {
    return bad_request("relay_url must be an https address");
  }
  if (r.relay_url) sync.relay_url = r.relay_url;
  if (r.clear_relay_url) sync.relay_url.reset();
  if (r.bearer_token) sync.bearer_token = r.bearer_token;
  if (r.clear_bearer_token) sync.bearer_token.reset();
  return ok();
}

// Ends the pairing but keeps the relay address, the bearer token and the device id, which a later
// pairing can go on using.
Outcome State::handle(const m::SyncForget&) {
  sync.paired = false;
  sync.repo_id.reset();
  sync.paired_at.reset();
  sync.pushed.clear();
  return ok();
}

Outcome State::handle(const m::SyncNow&) {
  if (!sync.paired) return bad_request("this vault is not paired");
  if (!sync.relay_url) return bad_request("no sync relay is configured");
  proto::body::SyncReport out;
  for (const auto& [name, s] : secrets) {
    // insert reports true only for a name not yet in the set. With three new secrets the first
    // call counts 3 and a second call 0. Names alone are compared, and trashed secrets count too.
    if (sync.pushed.insert(name).second) ++out.pushed;
  }
  return proto::ResponseBody{out};
}

// ---------------------------------------------------------------- backup

namespace {

// Writes `bytes` into a new file (mode 0600) beside `dest` and renames it
// over `dest`: the destination is replaced, never written through, so a link
// there is not followed and a FIFO is never opened.
std::optional<std::string> replace_file(const std::string& dest, std::string_view bytes) {
  const std::filesystem::path target(dest);
  // The temporary file must lie in the destination's own folder, because rename cannot cross file
  // systems. A bare file name has no parent path, so the current folder is used.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // For "/tmp/a.bak" this is "/tmp/.a.bak.XXXXXX"; mkostemp overwrites the six X in place, so the
  // string must be writable.
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return "create " + in_quotes(dest) + ": " + errno_text();
  std::size_t done = 0;
  // write may take only part of the data or be interrupted by a signal, so the loop goes on from
  // the bytes already written.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::string failure;
  // The data is flushed to disk before the rename, so that a crash does not leave the
  // destination's name on an incomplete file. After a short write fsync is skipped, which keeps
  // the errno of the write.
  if (done != bytes.size() || ::fsync(fd) != 0) failure = "write " + in_quotes(dest) + ": " + errno_text();
  // close runs in either case and can itself report a late write error; an earlier failure keeps
  // its message.
  if (::close(fd) != 0 && failure.empty()) failure = "write " + in_quotes(dest) + ": " + errno_text();
  if (failure.empty() && ::rename(temp.c_str(), dest.c_str()) != 0) {
    failure = "replace " + in_quotes(dest) + ": " + errno_text();
  }
  // On failure the temporary file is removed and the old destination is still intact.
  if (!failure.empty()) {
    ::unlink(temp.c_str());
    return failure;
  }
  return std::nullopt;
}

}  // namespace

Outcome State::handle(const m::BackupExport& r) {
  if (r.backup_passphrase.empty()) return bad_request("backup passphrase must not be empty");
  // Looked at, not followed: only a regular file is ever replaced.
  std::error_code ec;
  const auto there = std::filesystem::symlink_status(r.dest, ec);
  if (!ec && there.type() != std::filesystem::file_type::not_found) {
    // Tested before force, so force can replace an older backup but not a folder, link or device.
    if (there.type() != std::filesystem::file_type::regular) {
      return bad_request("backup destination " + in_quotes(r.dest) + " is not a regular file");
    }
    if (!r.force) {
      return refuse(proto::ErrorCode::already_exists, "backup file " + in_quotes(r.dest) + " already exists");
    }
  }
  std::vector<BackupEntry> entries;
  for (const auto& [name, s] : secrets) {
    // Trashed secrets are not exported, so an import does not bring them back.
    if (s.meta.deleted_at) continue;
    BackupEntry e{report(s), encode_b64(s.value), {}};
    for (const auto& f : s.fields) e.fields_.push_back({f.name, f.kind, f.label, encode_b64(f.value)});
    entries.push_back(std::move(e));
  }
  std::string plain = proto::to_json(entries);

  std::array<unsigned char, crypto_pwhash_SALTBYTES> salt{};
  std::array<unsigned char, crypto_secretbox_NONCEBYTES> nonce{};
  // A fresh salt gives each file its own key, even when the passphrase is the same.
  randombytes_buf(salt.data(), salt.size());
  randombytes_buf(nonce.data(), nonce.size());
  std::array<unsigned char, crypto_secretbox_KEYBYTES> key{};
  if (!derive_key(key, r.backup_passphrase, salt.data())) return refuse(proto::ErrorCode::internal, "key derivation failed");
  // The box is longer than the text by the authentication tag that crypto_secretbox_easy puts in
  // front.
  std::string sealed(plain.size() + crypto_secretbox_MACBYTES, '\0');
  crypto_secretbox_easy(reinterpret_cast<unsigned char*>(sealed.data()),
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce.data(), key.data());
  // sodium_memzero is used because a compiler may drop an ordinary memset on memory that is not
  // read again.
  sodium_memzero(key.data(), key.size());
  sodium_memzero(plain.data(), plain.size());

  // Layout: magic, salt, nonce, sealed box. BackupImport finds the parts by these sizes alone, so
  // order and lengths must match there.
  std::string file(kBackupMagic);
  file.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  file.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  file += sealed;
  if (auto failed = replace_file(r.dest, file)) return refuse(proto::ErrorCode::internal, std::move(*failed));
  log("backup_export", std::nullopt, std::nullopt, "ok");
  return ok();
}

Outcome State::handle(const m::BackupImport& r) {
  if (r.on_conflict != "fail" && r.on_conflict != "skip" && r.on_conflict != "overwrite") {
    return bad_request("on_conflict must be fail, skip or overwrite");
  }
  std::ifstream in(r.src, std::ios::binary);
  if (!in) return refuse(proto::ErrorCode::not_found, "no backup file at " + in_quotes(r.src));
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t head = kBackupMagic.size() + crypto_pwhash_SALTBYTES + crypto_secretbox_NONCEBYTES;
  // With a 22-byte magic, 16-byte salt and 24-byte nonce, head is 62, and a valid file has at
  // least 78 bytes with the 16-byte tag. This keeps the pointers below inside the file and the
  // size subtraction from wrapping around.
  if (!file.starts_with(kBackupMagic) || file.size() < head + crypto_secretbox_MACBYTES) {
    return bad_request(in_quotes(r.src) + " is not an Orvanta backup");
  }
  const auto* salt = reinterpret_cast<const unsigned char*>(file.data() + kBackupMagic.size());
  const auto* nonce = salt + crypto_pwhash_SALTBYTES;
  const auto* sealed = reinterpret_cast<const unsigned char*>(file.data() + head);
  const std::size_t sealed_size = file.size() - head;
  std::array<unsigned char, crypto_secretbox_KEYBYTES> key{};
  if (!derive_key(key, r.backup_passphrase, salt)) return refuse(proto::ErrorCode::internal, "key derivation failed");
  std::string plain(sealed_size - crypto_secretbox_MACBYTES, '\0');
  const int opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), sealed, sealed_size,
                                                nonce, key.data());
  sodium_memzero(key.data(), key.size());
  // The tag check fails in the same way for a wrong passphrase and for a damaged file, so both get
  // this answer.
  if (opened != 0) return refuse(proto::ErrorCode::bad_passphrase, "wrong backup passphrase");
  auto entries = proto::from_reply_text<std::vector<BackupEntry>>(plain);
  // Wiped before the result is looked at, so that the failure path clears the text as well.
  sodium_memzero(plain.data(), plain.size());
  if (!entries) return bad_request("the backup's contents could not be read: " + entries.error().message);

  // All names are checked before anything is stored, so a refused import changes nothing. find is
  // used rather than live, so a name in the trash is also taken.
  if (r.on_conflict == "fail") {
    for (const auto& e : *entries) {
      if (find(e.meta.name) != nullptr) {
        return refuse(proto::ErrorCode::already_exists, "a secret named " + in_quotes(e.meta.name) + " already exists");
      }
    }
  }
  proto::body::BackupImportReport report;
  for (auto& e : *entries) {
    // Must be read before the insertion, after which the name would be present in every case; it
    // decides which counter goes up.
    const bool exists = find(e.meta.name) != nullptr;
    if (exists && r.on_conflict == "skip") {
      ++report.skipped;
      continue;
    }
    StandinSecret s;
    s.meta = std::move(e.meta);
    // The list is derived data: report builds it again from the secret's fields.
    s.meta.field_list.clear();
    // A value that does not decode is stored as empty text and does not stop the import.
    s.value = decode_b64(e.value_b64).value_or("");
    for (auto& f : e.fields_) s.fields.push_back({f.name, f.kind, decode_b64(f.value_b64).value_or(""), f.label});
    // Copied first, so that the map key does not refer into the object being moved from.
    const std::string name = s.meta.name;
    secrets.insert_or_assign(name, std::move(s));
    ++(exists ? report.overwritten : report.added);
  }
  log("backup_import", std::nullopt, std::nullopt, "ok");
  return proto::ResponseBody{report};
}

// ---------------------------------------------------------------- passphrase, keystore, first run

Outcome State::handle(const m::RotatePassphrase& r) {
  if (r.new_passphrase.empty()) return bad_request("new passphrase must not be empty");
  passphrase = r.new_passphrase;
  log("rotate_passphrase", std::nullopt, std::nullopt, "ok");
  // The vault is sealed under the new passphrase and locks.
  locked = true;
  // Purge tokens handed out before the lock do not outlive it.
  purge_tokens.clear();
  return ok();
}

Outcome State::handle(const m::RestashKeychain& r) {
  // Unlike TryAutoRestash, this needs the current passphrase, and a wrong one leaves the unlock
  // method unchanged.
  if (r.passphrase != passphrase) return refuse(proto::ErrorCode::bad_passphrase, "wrong passphrase");
  unlock_method = r.unlock_method;
  // The outcome text follows from the chosen method alone; no keystore is contacted.
  return proto::ResponseBody{proto::body::RestashResult{std::string(unlock_outcome(r.unlock_method))}};
}

Outcome State::handle(const m::TryAutoRestash& r) {
  unlock_method = r.unlock_method;
  return proto::ResponseBody{proto::body::RestashResult{std::string(unlock_outcome(r.unlock_method))}};
}

// Without options.fresh a vault exists from the start; with it, only once FirstRunCommit has
// succeeded.
bool State::vault_present() const { return !options.fresh || first_run_done; }

Outcome State::handle(const m::FirstRunCommit& r) {
  if (r.passphrase.empty()) return bad_request("passphrase must not be empty");
  proto::body::FirstRunResult out;
  // On an existing vault the commit works like an unlock: the passphrase must match and is not
  // replaced. A repeated first run therefore takes this branch.
  if (vault_present()) {
    if (r.passphrase != passphrase) return refuse(proto::ErrorCode::bad_passphrase, "wrong passphrase");
  } else {
    passphrase = r.passphrase;
    first_run_done = true;
    out.vault_initialized = true;
    // The vault file, where the daemon keeps it (its contents are the
    // stand-in's memory): the application's first-run check looks for it.
    std::error_code ignored;
    const std::filesystem::path file(options.vault_path);
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);
    // An existing file is left alone. Opening the stream creates an empty one, and errors are
    // ignored, so a failure here does not fail the first run.
    if (!std::filesystem::exists(file, ignored)) std::ofstream(file, std::ios::binary).flush();
  }
  locked = false;
  unlock_method = r.unlock_method;
  out.unlock_outcome = std::string(unlock_outcome(r.unlock_method));
  if (r.first_secret) {
    const auto& f = *r.first_secret;
    // If the secret cannot be created, the first run still succeeds and the reply only carries
    // false here.
    out.first_secret_added = create(f.name, f.kind, std::nullopt, f.purpose, f.value_b64, {}).has_value();
  }
  return proto::ResponseBody{std::move(out)};
}

}  // namespace zelk::testing
