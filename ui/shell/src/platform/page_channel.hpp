// The encrypted channel between a page and the shell. WebKit copies every
// script message and every reply through buffers of its own that it releases
// without wiping them, so what crosses is ciphertext only: each page load
// agrees a fresh key with the shell, and seals its argument texts with it;
// the shell seals its answers the same way.
//
// The agreement: the page sends its X25519 public key (Base64) and the shell
// answers with one of its own, made for this page load. Both take
//   key = HKDF-SHA256(salt = page key ‖ shell key, ikm = X25519 shared secret,
//                     info = kPageChannelLabel), 32 bytes,
// as an AES-256-GCM key. Each invocation carries a counter n (1, 2, ... in
// the order the page sent them); its argument text is sealed under the nonce
// (0, n) and its answer under (1, n), the nonce being the direction byte,
// three zero bytes and n as 64-bit big-endian, with the command name as
// associated data. The shell takes each counter once, and only above the
// last it took, so that no sealed call can be replayed and no nonce used twice.
//
// Who may agree (PageChannelGate): every frame of a page, and every script in
// it, can post to the shell's message handlers, so the agreement is bound to
// the page's bridge, the script the shell puts into the top frame before
// anything of the page's own runs. At that moment, synchronously, the bridge
// posts a claim (a random token it keeps to itself), and the shell takes the
// first claim of each page load and no other; the agreement that follows must
// carry it, and only one agreement is taken per load. A key posted by a
// subframe or by a later script of the page is refused, and the channel in
// use stays as it is; their calls do not open on it.
//
// What the channel protects: the argument texts and secret answers while
// they cross WebKit's processes and buffers, which are released unwiped (in
// this process, only ciphertext is ever in them); and the page's own calls
// against any other frame or script posting in its name.
// What it does not protect: anything inside the web process, where the
// bridge runs in the same script world as the page: a script that runs there
// can call the bridge's own invoke (as the page's code does) and read what
// the page shows; it keeps no secret from the page's code. That rests on the
// content security policy (scripts from the application only, no frames) and
// on the web and network processes refusing other processes of the user.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace orvanta::platform::gtk {

inline constexpr std::string_view kPageChannelLabel = "orvanta page channel v1";

inline constexpr std::size_t kPageChannelKeyBytes = 32;
inline constexpr std::size_t kPageChannelNonceBytes = 12;
inline constexpr std::size_t kPageChannelTagBytes = 16;

// The largest counter the page's numbers carry exactly.
inline constexpr std::uint64_t kPageChannelMaxCounter = (std::uint64_t{1} << 53) - 1;

// HKDF-SHA256 (RFC 5869) with a 32-byte result.
void hkdf_sha256(unsigned char out[32], std::string_view salt, const unsigned char* ikm, std::size_t ikm_size,
                 std::string_view info) noexcept;

// The nonce of the message in `direction` (0 to the shell, 1 to the page)
// under counter `n`.
void page_channel_nonce(unsigned char out[kPageChannelNonceBytes], unsigned char direction, std::uint64_t n) noexcept;

// AES-256-GCM as the page's WebCrypto does it: the ciphertext followed by
// the 16-byte tag. Opening fails for a text that does not authenticate, and
// either fails, with a text, when the cipher does.
std::expected<std::string, std::string> aes256gcm_seal(const unsigned char key[kPageChannelKeyBytes],
                                                       const unsigned char iv[kPageChannelNonceBytes],
                                                       std::string_view aad, std::string_view text);
std::expected<std::string, std::string> aes256gcm_open(const unsigned char key[kPageChannelKeyBytes],
                                                       const unsigned char iv[kPageChannelNonceBytes],
                                                       std::string_view aad, std::string_view sealed);

class PageChannel {
 public:
  // Agrees a channel with the page whose public key is `page_key` (32 bytes
  // in Base64). Fails for a malformed or weak key.
  static std::expected<std::unique_ptr<PageChannel>, std::string> agree(std::string_view page_key);

  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;
  ~PageChannel();

  // The shell's public key for this page load, in Base64.
  const std::string& public_key() const { return public_key_; }

  // The argument text of invocation `n` of `command` from its sealed Base64
  // text. The caller wipes it when done. Fails, taking nothing, for
  // malformed Base64, a text that does not authenticate, or a counter that
  // is not above every counter taken so far.
  std::expected<std::string, std::string> open(std::string_view command, std::uint64_t n, std::string_view sealed);

  // The answer `text` to invocation `n` of `command`, sealed, in Base64.
  // Fails only when the cipher does.
  std::expected<std::string, std::string> seal(std::string_view command, std::uint64_t n, std::string_view text) const;

  // Answers that hold nothing secret, kept for this page load to fetch
  // once through the application's scheme (see page_entry.hpp). `park`
  // keeps one and gives its name: 64 random hex digits, never given twice.
  // `take` hands it over once; a name not kept here, or taken already,
  // gives none. What is never taken goes with the channel. Every body is
  // overwritten with zeros before its memory is released.
  std::string park(Answer answer);
  std::optional<Answer> take(std::string_view name);

 private:
  struct Keys;
  explicit PageChannel(Keys* keys) : keys_(keys) {}

  Keys* keys_;  // in guarded memory of libsodium's, wiped when released
  std::string public_key_;
  std::uint64_t last_ = 0;
  std::map<std::string, Answer, std::less<>> parked_;
};

// The agreements of one window's page loads (see the top of this file).
class PageChannelGate {
 public:
  // A new page load has committed: the last load's channel, claim and
  // agreement go with it. Answers to calls of that load keep their channel.
  void new_load() noexcept;

  // The bridge's claim on this load's agreement (Base64 of 16 to 64 random
  // bytes). Only the first claim of a load is taken.
  std::expected<void, std::string> claim(std::string_view token);

  // The agreement, with this load's claim; once per load. Answers the
  // shell's public key for the page. A refused agreement leaves the channel
  // in use as it is.
  std::expected<std::string, std::string> agree(std::string_view token, std::string_view page_key);

  // The channel the load's invocations open on; none before the agreement.
  const std::shared_ptr<PageChannel>& channel() const { return channel_; }

 private:
  std::string claim_;
  bool agreed_ = false;
  std::shared_ptr<PageChannel> channel_;
};

}  // namespace orvanta::platform::gtk
