#include "platform/page_channel.hpp"

#include <sodium.h>

#include <cstring>

namespace orvanta::platform::gtk {

namespace {

constexpr std::size_t kKeyBytes = 32;
static_assert(crypto_scalarmult_BYTES == kKeyBytes && crypto_scalarmult_SCALARBYTES == kKeyBytes);
static_assert(crypto_aead_aes256gcm_KEYBYTES == kKeyBytes);

enum Direction : unsigned char { kToShell = 0, kToPage = 1 };

void nonce(unsigned char out[crypto_aead_aes256gcm_NPUBBYTES], Direction d, std::uint64_t n) {
  std::memset(out, 0, crypto_aead_aes256gcm_NPUBBYTES);
  out[0] = d;
  for (int i = 11; i >= 4; --i, n >>= 8) out[i] = static_cast<unsigned char>(n & 0xff);
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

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
  if (sodium_base642bin(out, capacity, text.data(), text.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return -1;
  }
  return static_cast<long>(size);
}

}  // namespace

// Everything secret the channel holds, in one block of libsodium's guarded
// memory (never swapped out, wiped when freed). A size of a multiple of 16
// keeps the AES state at the alignment it needs.
struct PageChannel::Keys {
  crypto_aead_aes256gcm_state state;
  unsigned char secret[kKeyBytes];  // the shell's private key, while agreeing
  unsigned char shared[kKeyBytes];  // the X25519 result, while agreeing
  unsigned char key[kKeyBytes];     // the channel key, until the state is made
};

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
  if (sodium_init() < 0) return std::unexpected("the page channel: libsodium did not start");
  if (crypto_aead_aes256gcm_is_available() == 0) return std::unexpected("the page channel: no AES-256-GCM on this processor");
  unsigned char peer[kKeyBytes + 3];  // room for Base64's last group
  if (page_key.size() != 44 || from_base64(page_key, peer, sizeof peer) != static_cast<long>(kKeyBytes)) {
    return std::unexpected("the page channel: malformed page key");
  }
  static_assert(sizeof(Keys) % 16 == 0);
  auto* keys = static_cast<Keys*>(sodium_malloc(sizeof(Keys)));
  if (keys == nullptr) return std::unexpected("the page channel: no guarded memory");
  std::unique_ptr<PageChannel> channel(new PageChannel(keys));

  unsigned char mine[kKeyBytes];
  randombytes_buf(keys->secret, kKeyBytes);
  crypto_scalarmult_base(mine, keys->secret);
  // A key of small order gives the all-zero result, which libsodium refuses.
  const int weak = crypto_scalarmult(keys->shared, keys->secret, peer);
  sodium_memzero(keys->secret, kKeyBytes);
  if (weak != 0) return std::unexpected("the page channel: weak page key");
  std::string salt(reinterpret_cast<const char*>(peer), kKeyBytes);
  salt.append(reinterpret_cast<const char*>(mine), kKeyBytes);
  hkdf_sha256(keys->key, salt, keys->shared, kKeyBytes, kPageChannelLabel);
  sodium_memzero(keys->shared, kKeyBytes);
  crypto_aead_aes256gcm_beforenm(&keys->state, keys->key);
  sodium_memzero(keys->key, kKeyBytes);
  channel->public_key_ = to_base64(mine, kKeyBytes);
  return channel;
}

PageChannel::~PageChannel() { sodium_free(keys_); }

std::expected<std::string, std::string> PageChannel::open(std::string_view command, std::uint64_t n,
                                                          std::string_view sealed) {
  if (n <= last_ || n > kPageChannelMaxCounter) return std::unexpected("a counter already taken");
  std::string cipher(sealed.size() / 4 * 3 + 3, '\0');
  const long size = from_base64(sealed, reinterpret_cast<unsigned char*>(cipher.data()), cipher.size());
  if (size < static_cast<long>(crypto_aead_aes256gcm_ABYTES)) return std::unexpected("not a sealed text");
  unsigned char iv[crypto_aead_aes256gcm_NPUBBYTES];
  nonce(iv, kToShell, n);
  // Written once at its final size: the text is secret, and a buffer that
  // grew would leave its old block behind.
  std::string text(static_cast<std::size_t>(size) - crypto_aead_aes256gcm_ABYTES, '\0');
  unsigned long long text_size = 0;
  if (crypto_aead_aes256gcm_decrypt_afternm(reinterpret_cast<unsigned char*>(text.data()), &text_size, nullptr,
                                            bytes(cipher), static_cast<unsigned long long>(size), bytes(command),
                                            command.size(), iv, &keys_->state) != 0) {
    sodium_memzero(text.data(), text.capacity());
    return std::unexpected("a sealed text that does not authenticate");
  }
  last_ = n;
  return text;
}

std::string PageChannel::seal(std::string_view command, std::uint64_t n, std::string_view text) const {
  unsigned char iv[crypto_aead_aes256gcm_NPUBBYTES];
  nonce(iv, kToPage, n);
  std::string cipher(text.size() + crypto_aead_aes256gcm_ABYTES, '\0');
  unsigned long long size = 0;
  crypto_aead_aes256gcm_encrypt_afternm(reinterpret_cast<unsigned char*>(cipher.data()), &size, bytes(text),
                                        text.size(), bytes(command), command.size(), nullptr, iv, &keys_->state);
  return to_base64(bytes(cipher), static_cast<std::size_t>(size));
}

}  // namespace orvanta::platform::gtk
