/*
 * Turns a page's public key into a shared AES-GCM key, then opens the page's sealed calls and
 * seals the shell's answers with it. A page load passes through the gate in order: new_load clears
 * the state, claim records a token, and agree checks that token before a PageChannel is built.
 * From then on open and seal both derive their nonce from the direction and the counter, and bind
 * the command name as associated data. Failures come back as error texts in std::expected, and a
 * refused step leaves the state as it was, so a later valid one can still succeed.
 */
#include "platform/page_channel.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <climits>
#include <cstring>

namespace orvanta::platform::gtk {

namespace {

constexpr std::size_t kKeyBytes = 32;
// One constant sizes the private key, the shared result and the derived key, so the build stops if
// the library's sizes ever differ from it.
static_assert(crypto_scalarmult_BYTES == kKeyBytes && crypto_scalarmult_SCALARBYTES == kKeyBytes);
static_assert(kPageChannelKeyBytes == kKeyBytes);

// Both directions use the same key, so this byte keeps their nonces apart: call 7 and its answer 7
// differ in the first nonce byte.
enum Direction : unsigned char { kToShell = 0, kToPage = 1 };

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// A cipher context made for one operation: EVP_CIPHER_CTX_free wipes the
// key schedule it holds.
struct CipherContext {
  // May be null when allocation fails. The users test it before anything else in their condition
  // chains, and EVP_CIPHER_CTX_free accepts null.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  CipherContext() = default;
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// OpenSSL's update calls take their lengths as int, so larger sizes must be refused before the
// casts below.
bool fits_int(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

// The encoded length from libsodium counts the terminating zero: 32 bytes need 45, and 44 remain
// after the pop.
std::string to_base64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

// Decodes into `out`, which must be large enough; the decoded size, or -1
// when `text` is not wholly Base64.
long from_base64(std::string_view text, unsigned char* out, std::size_t capacity) {
  std::size_t size = 0;
  // With no end pointer passed, libsodium fails on trailing characters instead of stopping at
  // them, and with no ignore list it accepts no whitespace either.
  if (sodium_base642bin(out, capacity, text.data(), text.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return -1;
  }
  return static_cast<long>(size);
}

}  // namespace

// Everything secret the channel holds, in one block of libsodium's guarded
// memory (never swapped out, wiped when freed).
struct PageChannel::Keys {
  unsigned char secret[kKeyBytes];  // the shell's private key, while agreeing
  unsigned char shared[kKeyBytes];  // the X25519 result, while agreeing
  unsigned char key[kKeyBytes];     // the channel key
};

// Byte 0 is the direction, 1 to 3 stay zero, and 4 to 11 are filled from the end, lowest byte
// first. For direction 1 and n = 258 the nonce ends in 01 02, with zeros between those and the
// leading 01.
void page_channel_nonce(unsigned char out[kPageChannelNonceBytes], unsigned char direction, std::uint64_t n) noexcept {
  std::memset(out, 0, kPageChannelNonceBytes);
  out[0] = direction;
  for (int i = 11; i >= 4; --i, n >>= 8) out[i] = static_cast<unsigned char>(n & 0xff);
}

std::expected<std::string, std::string> aes256gcm_seal(const unsigned char key[kPageChannelKeyBytes],
                                                       const unsigned char iv[kPageChannelNonceBytes],
                                                       std::string_view aad, std::string_view text) {
  // The third test leaves room for the tag, so that whatever is sealed here still has an int
  // length when it is opened.
  if (!fits_int(aad.size()) || !fits_int(text.size()) || text.size() > INT_MAX - kPageChannelTagBytes) {
    return std::unexpected("a text too long to seal");
  }
  CipherContext c;
  std::string out(text.size() + kPageChannelTagBytes, '\0');
  int len = 0;
  int total = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce given, so the nonce is read at that length. Associated data goes in with a null
  // output and must precede the text. Empty inputs skip their update, as there is nothing to feed.
  // The tag exists only after the final call and is written right behind the ciphertext.
  if (c.ctx == nullptr || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kPageChannelNonceBytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key, iv) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1) ||
      (!text.empty() &&
       EVP_EncryptUpdate(c.ctx, bytes(out), &total, bytes(text), static_cast<int>(text.size())) != 1) ||
      EVP_EncryptFinal_ex(c.ctx, bytes(out) + total, &len) != 1 ||
      static_cast<std::size_t>(total + len) != text.size() ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kPageChannelTagBytes),
                          bytes(out) + text.size()) != 1) {
    return std::unexpected("the cipher failed to seal");
  }
  return out;
}

std::expected<std::string, std::string> aes256gcm_open(const unsigned char key[kPageChannelKeyBytes],
                                                       const unsigned char iv[kPageChannelNonceBytes],
                                                       std::string_view aad, std::string_view sealed) {
  // Must come before the subtraction below, which would wrap around for a shorter input. Exactly
  // 16 bytes is valid and opens to an empty text.
  if (sealed.size() < kPageChannelTagBytes) return std::unexpected("not a sealed text");
  if (!fits_int(aad.size()) || !fits_int(sealed.size())) return std::unexpected("a sealed text too long");
  const std::size_t size = sealed.size() - kPageChannelTagBytes;
  // Written once at its final size: the text is secret, and a buffer that
  // grew would leave its old block behind.
  std::string text(size, '\0');
  unsigned char tag[kPageChannelTagBytes];
  std::memcpy(tag, sealed.data() + size, sizeof tag);
  CipherContext c;
  int len = 0;
  int total = 0;
  // Same order of setup as in sealing, but the expected tag is handed over before the final call,
  // which compares it.
  const bool ready =
      c.ctx != nullptr && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kPageChannelNonceBytes), nullptr) == 1 &&
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key, iv) == 1 &&
      (aad.empty() || EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes(aad), static_cast<int>(aad.size())) == 1) &&
      (size == 0 || EVP_DecryptUpdate(c.ctx, bytes(text), &total, bytes(sealed), static_cast<int>(size)) == 1) &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(sizeof tag), tag) == 1;
  if (!ready) {
    sodium_memzero(text.data(), text.capacity());
    return std::unexpected("the cipher failed to open");
  }
  // The text is written before the tag is checked: it goes no further
  // unless the tag holds.
  if (EVP_DecryptFinal_ex(c.ctx, bytes(text) + total, &len) != 1 || static_cast<std::size_t>(total + len) != size) {
    sodium_memzero(text.data(), text.capacity());
    return std::unexpected("a sealed text that does not authenticate");
  }
  return text;
}

// The first HMAC, keyed by the salt, condenses the input key into prk; the second, keyed by prk,
// covers the info and a counter byte of 1. One SHA-256 output is already the 32 bytes wanted, so
// no further block is needed. The state is reused between the two and wiped with prk at the end,
// since both depend on the secret.
void hkdf_sha256(unsigned char out[32], std::string_view salt, const unsigned char* ikm, std::size_t ikm_size,
                 std::string_view info) noexcept {
  crypto_auth_hmacsha256_state st;
  unsigned char prk[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_init(&st, bytes(salt), salt.size());
  crypto_auth_hmacsha256_update(&st, ikm, ikm_size);
  crypto_auth_hmacsha256_final(&st, prk);
  crypto_auth_hmacsha256_init(&st, prk, sizeof prk);
  crypto_auth_hmacsha256_update(&st, bytes(info), info.size());
  const unsigned char counter = 1;
  crypto_auth_hmacsha256_update(&st, &counter, 1);
  crypto_auth_hmacsha256_final(&st, out);
  sodium_memzero(&st, sizeof st);
  sodium_memzero(prk, sizeof prk);
}

std::expected<std::unique_ptr<PageChannel>, std::string> PageChannel::agree(std::string_view page_key) {
  // A repeated call returns 1, not an error, so each agreement can run this.
  if (sodium_init() < 0) return std::unexpected("the page channel: libsodium did not start");
  unsigned char peer[kKeyBytes + 3];  // room for Base64's last group
  // 32 bytes always encode to 44 padded characters. The decoded size is checked as well, because
  // 44 characters can also hold 31 or 33 bytes.
  if (page_key.size() != 44 || from_base64(page_key, peer, sizeof peer) != static_cast<long>(kKeyBytes)) {
    return std::unexpected("the page channel: malformed page key");
  }
  auto* keys = static_cast<Keys*>(sodium_malloc(sizeof(Keys)));
  if (keys == nullptr) return std::unexpected("the page channel: no guarded memory");
  // The channel owns the guarded block from here on, so each early return below releases it
  // through the destructor.
  std::unique_ptr<PageChannel> channel(new PageChannel(keys));

  unsigned char mine[kKeyBytes];
  randombytes_buf(keys->secret, kKeyBytes);
  crypto_scalarmult_base(mine, keys->secret);
  // A key of small order gives the all-zero result, which libsodium refuses.
  const int weak = crypto_scalarmult(keys->shared, keys->secret, peer);
  // The private key has served both of its uses, so it is wiped before the result is even looked
  // at.
  sodium_memzero(keys->secret, kKeyBytes);
  if (weak != 0) return std::unexpected("the page channel: weak page key");
  // The page's key comes first, then the shell's. The page must join them in the same order, or
  // the two sides derive different keys and nothing opens.
  std::string salt(reinterpret_cast<const char*>(peer), kKeyBytes);
  salt.append(reinterpret_cast<const char*>(mine), kKeyBytes);
  hkdf_sha256(keys->key, salt, keys->shared, kKeyBytes, kPageChannelLabel);
  sodium_memzero(keys->shared, kKeyBytes);
  channel->public_key_ = to_base64(mine, kKeyBytes);
  return channel;
}

PageChannel::~PageChannel() {
  sodium_free(keys_);
  for (auto& [name, answer] : parked_) sodium_memzero(answer.body.data(), answer.body.capacity());
}

// The draw repeats while the name is still in the map, because emplace would keep the older answer
// and drop the new one.
std::string PageChannel::park(Answer answer) {
  std::string name;
  do {
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    char hex[2 * sizeof raw + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    name.assign(hex, 2 * sizeof raw);
  } while (parked_.contains(name));
  parked_.emplace(name, std::move(answer));
  return name;
}

// The entry is erased before the answer is handed over, so a second request for the same name
// finds nothing.
std::optional<Answer> PageChannel::take(std::string_view name) {
  const auto it = parked_.find(name);
  if (it == parked_.end()) return std::nullopt;
  Answer answer = std::move(it->second);
  parked_.erase(it);
  return answer;
}

std::expected<std::string, std::string> PageChannel::open(std::string_view command, std::uint64_t n,
                                                          std::string_view sealed) {
  // last_ starts at 0, so 0 is refused and 1 is the first counter accepted. Gaps are allowed:
  // after 1 and 5, a late 3 is refused.
  if (n <= last_ || n > kPageChannelMaxCounter) return std::unexpected("a counter already taken");
  // An upper bound on the decoded size, with spare room for a last partial group; only the first
  // `size` bytes are passed on.
  std::string cipher(sealed.size() / 4 * 3 + 3, '\0');
  const long size = from_base64(sealed, bytes(cipher), cipher.size());
  // Also catches the -1 of malformed Base64, so the cast to an unsigned size below never sees a
  // negative value.
  if (size < static_cast<long>(kPageChannelTagBytes)) return std::unexpected("not a sealed text");
  unsigned char iv[kPageChannelNonceBytes];
  page_channel_nonce(iv, kToShell, n);
  auto text =
      aes256gcm_open(keys_->key, iv, command, std::string_view(cipher).substr(0, static_cast<std::size_t>(size)));
  // Advanced only once the tag has held. Otherwise a forged text with a high counter would make
  // every genuine call after it be refused.
  if (text) last_ = n;
  return text;
}

// Keeps no record of n, so the caller must seal at most one answer per counter: a second text
// under the same n would reuse key and nonce, which breaks GCM.
std::expected<std::string, std::string> PageChannel::seal(std::string_view command, std::uint64_t n,
                                                          std::string_view text) const {
  unsigned char iv[kPageChannelNonceBytes];
  page_channel_nonce(iv, kToPage, n);
  auto cipher = aes256gcm_seal(keys_->key, iv, command, text);
  if (!cipher) return std::unexpected(std::move(cipher.error()));
  return to_base64(bytes(*cipher), cipher->size());
}

// The three are cleared together: a claim left behind would block the new load's claim, and a set
// agreed_ would block its agreement. The reset drops only the gate's share, so a channel held
// elsewhere lives on.
void PageChannelGate::new_load() noexcept {
  claim_.clear();
  agreed_ = false;
  channel_.reset();
}

std::expected<void, std::string> PageChannelGate::claim(std::string_view token) {
  // A non-empty claim_ is itself the mark that the load is claimed, which works because the length
  // check lets no empty token in. A malformed token is not stored and so does not use up the
  // claim.
  if (!claim_.empty()) return std::unexpected("the page channel: this page load is already claimed");
  // 16 bytes encode to 24 characters and 64 bytes to 88. Only length and alphabet are checked; the
  // token is compared as text and never decoded.
  if (token.size() < 24 || token.size() > 88 ||
      token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") != std::string_view::npos) {
    return std::unexpected("the page channel: malformed claim");
  }
  claim_.assign(token);
  return {};
}

std::expected<std::string, std::string> PageChannelGate::agree(std::string_view token, std::string_view page_key) {
  if (agreed_) return std::unexpected("the page channel: this page load has agreed its channel already");
  // The lengths must match first, since sodium_memcmp reads claim_.size() bytes from both sides.
  // It compares in constant time, so timing does not tell how much of a guess was right.
  if (claim_.empty() || token.size() != claim_.size() ||
      sodium_memcmp(token.data(), claim_.data(), claim_.size()) != 0) {
    return std::unexpected("the page channel: the agreement does not carry this page load's claim");
  }
  auto channel = PageChannel::agree(page_key);
  if (!channel) return std::unexpected(std::move(channel.error()));
  // Set only after the key exchange succeeded, so a malformed or weak page key does not spend the
  // load's one agreement.
  agreed_ = true;
  channel_ = std::move(*channel);
  return channel_->public_key();
}

}  // namespace orvanta::platform::gtk
