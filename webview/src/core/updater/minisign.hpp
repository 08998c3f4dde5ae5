#pragma once
// Verification of minisign signatures (Ed25519; prehashed "ED" with BLAKE2b-512
// and legacy "Ed" over the raw bytes), including the trusted comment.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace webview::update {

struct public_key {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Accepts the public-key file (an optional "untrusted comment:" line and the
// base64 key line), or the base64 encoding of that whole file.
tl::expected<public_key, std::string> parse_public_key(std::string_view text);

// Checks `signature` (the .minisig file text, or its base64 encoding) over
// `data` with `key`. Answers the trusted comment when everything verifies.
tl::expected<std::string, std::string> verify(const public_key& key, std::string_view signature,
                                              std::span<const std::byte> data);

// Standard base64 (with padding), strict: answers an error on any other character.
tl::expected<std::string, std::string> decode_base64(std::string_view text);

} // namespace webview::update
