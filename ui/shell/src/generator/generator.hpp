// New random secret values: a string of characters from chosen classes, or a
// passphrase of words from the carried word list. Randomness comes only from
// the operating system; every draw is made uniform by rejection.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "bridge/add_secret_args.hpp"
#include "ipc/error.hpp"
#include "zelk/vault/secret_buffer.hpp"

namespace orvanta::generator {

// Fills `out` with random bytes, or gives the system error's text.
using RandomSource = std::expected<void, std::string> (*)(std::span<unsigned char> out);

// The operating system's source (getentropy).
std::expected<void, std::string> os_random(std::span<unsigned char> out);

// The value `spec` asks for. Errors: `bad_argument` (local) for an unknown
// style, `rng_unavailable` (daemon in the character style, local in the
// passphrase style) when the random source fails, `wordlist_empty` (local).
// A value left half-built by a failing source is wiped before it is released.
std::expected<zelk::vault::SecretBuffer, ipc::UiIpcError> generate_from_spec(const bridge::GenerateSpec& spec,
                                                                             RandomSource random = os_random);

// The words of a word list text: lines trimmed, empty ones skipped.
std::vector<std::string_view> split_words(std::string_view list);

}  // namespace orvanta::generator
