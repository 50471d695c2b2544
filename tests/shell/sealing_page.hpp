// The page's side of the page channel, as the bridge script keeps it with
// WebCrypto: its own X25519 key, the agreed AES-256-GCM key, and sealing and
// opening under the nonce (direction, counter) with the command name as
// associated data.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "base64.hpp"
#include "platform/page_channel.hpp"

namespace orvanta::testing {

struct SealingPage {
  unsigned char secret[32];
  unsigned char mine[32];
  crypto_aead_aes256gcm_state state;
  std::shared_ptr<platform::gtk::PageChannel> channel;

  SealingPage() {
    EXPECT_GE(sodium_init(), 0);
    randombytes_buf(secret, sizeof secret);
    crypto_scalarmult_base(mine, secret);
    auto agreed = platform::gtk::PageChannel::agree(b64(std::string_view(reinterpret_cast<char*>(mine), 32)));
    if (!agreed) {
      ADD_FAILURE() << agreed.error();
      return;
    }
    channel = std::move(*agreed);
    const std::string theirs = unb64(channel->public_key());
    unsigned char shared[32], key[32];
    EXPECT_EQ(crypto_scalarmult(shared, secret, reinterpret_cast<const unsigned char*>(theirs.data())), 0);
    const std::string salt = std::string(reinterpret_cast<const char*>(mine), 32) + theirs;
    platform::gtk::hkdf_sha256(key, salt, shared, sizeof shared, platform::gtk::kPageChannelLabel);
    crypto_aead_aes256gcm_beforenm(&state, key);
  }

  static void nonce(unsigned char iv[12], int direction, std::uint64_t n) {
    std::memset(iv, 0, 12);
    iv[0] = static_cast<unsigned char>(direction);
    for (int i = 11; i >= 4; --i, n >>= 8) iv[i] = static_cast<unsigned char>(n);
  }

  // `text` sealed under (direction, n), in Base64.
  std::string seal(int direction, std::uint64_t n, const std::string& aad, const std::string& text) const {
    unsigned char iv[12];
    nonce(iv, direction, n);
    std::string out(text.size() + 16, '\0');
    unsigned long long size = 0;
    crypto_aead_aes256gcm_encrypt_afternm(reinterpret_cast<unsigned char*>(out.data()), &size,
                                          reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                          reinterpret_cast<const unsigned char*>(aad.data()), aad.size(), nullptr, iv,
                                          &state);
    out.resize(size);
    return b64(out);
  }

  // The text sealed under (direction, n) in `sealed`, if it opens.
  std::optional<std::string> open(int direction, std::uint64_t n, const std::string& aad,
                                  const std::string& sealed) const {
    const std::string c = unb64(sealed);
    if (c.size() < 16 || b64(c) != sealed) return std::nullopt;
    unsigned char iv[12];
    nonce(iv, direction, n);
    std::string out(c.size() - 16, '\0');
    unsigned long long size = 0;
    if (crypto_aead_aes256gcm_decrypt_afternm(reinterpret_cast<unsigned char*>(out.data()), &size, nullptr,
                                              reinterpret_cast<const unsigned char*>(c.data()), c.size(),
                                              reinterpret_cast<const unsigned char*>(aad.data()), aad.size(), iv,
                                              &state) != 0) {
      return std::nullopt;
    }
    return out;
  }
};

}  // namespace orvanta::testing
