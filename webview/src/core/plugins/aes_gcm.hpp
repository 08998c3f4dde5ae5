#pragma once
// AES-256-GCM decryption and SHA-256 digests of streams, on OpenSSL. Key
// material lives in a record that wipes itself.

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include <tl/expected.hpp>

struct evp_cipher_ctx_st; // OpenSSL's EVP_CIPHER_CTX
struct evp_md_ctx_st;     // OpenSSL's EVP_MD_CTX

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

// Decrypts a ciphertext piece by piece (no additional authenticated data).
// Plain bytes come out before the tag is known: they count only once
// finish() has checked the tag.
class gcm_decryptor {
public:
  static tl::expected<gcm_decryptor, std::string> create(const gcm_key_material& key);
  // Decrypts `in` into `out` (of the same size).
  tl::expected<void, std::string> update(std::span<const std::byte> in, std::span<std::byte> out);
  // "The authentication tag does not match the data." when it does not.
  tl::expected<void, std::string> finish();

private:
  struct context_free {
    void operator()(evp_cipher_ctx_st* context) const;
  };
  gcm_decryptor(evp_cipher_ctx_st* context, const gcm_key_material& key);
  std::unique_ptr<evp_cipher_ctx_st, context_free> context_;
  std::array<std::byte, 16> tag_{};
};

// SHA-256 over bytes given piece by piece.
class sha256_stream {
public:
  sha256_stream();
  void update(std::span<const std::byte> data);
  // 64 lower-case hexadecimal digits of everything given so far; ends the stream.
  std::string finish();

private:
  struct context_free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, context_free> context_;
};

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::byte> data);

} // namespace webview::plugins
