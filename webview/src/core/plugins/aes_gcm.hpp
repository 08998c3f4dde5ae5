#pragma once
// AES-256-GCM decryption in place and SHA-256 digests, on OpenSSL. Key
// material lives in a record that wipes itself.

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include <tl/expected.hpp>

namespace webview::plugins {

struct gcm_key_material {
  std::array<std::byte, 32> key{};
  std::array<std::byte, 12> iv{};
  std::array<std::byte, 16> tag{};

  gcm_key_material() = default;
  gcm_key_material(const gcm_key_material&) = delete;
  gcm_key_material& operator=(const gcm_key_material&) = delete;
  ~gcm_key_material();
};

// Overwrites memory that held a secret so that the compiler cannot skip it.
void wipe(std::span<std::byte> secret);

// Replaces the ciphertext `data` by its plaintext when the tag matches (no
// additional authenticated data); on a mismatch `data` is zeroed and the
// error says so.
tl::expected<void, std::string> aes_256_gcm_decrypt(std::span<std::byte> data, const gcm_key_material& key);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::byte> data);

} // namespace webview::plugins
