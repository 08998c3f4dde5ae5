/*
 * Wraps OpenSSL's EVP interfaces for AES-256-GCM decryption and SHA-256 hashing; each class owns
 * its context through a unique_ptr with a freeing deleter. A decryptor is made by create() from
 * key material, fed with update(), and must end with finish(), which checks the stored tag. The
 * digest stream takes pieces through update() until finish() turns them into hexadecimal.
 */
#include "aes_gcm.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace webview::plugins {

namespace {

auto* uchars(std::byte* p) {
  return reinterpret_cast<unsigned char*>(p);
}
auto* uchars(const std::byte* p) {
  return reinterpret_cast<const unsigned char*>(p);
}

} // namespace

gcm_key_material::~gcm_key_material() {
  // All three arrays are overwritten: the tag as well as the key and IV.
  wipe(key);
  wipe(iv);
  wipe(tag);
}

void wipe(std::span<std::byte> secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
}

void gcm_decryptor::context_free::operator()(EVP_CIPHER_CTX* context) const {
  EVP_CIPHER_CTX_free(context);
}

gcm_decryptor::gcm_decryptor(EVP_CIPHER_CTX* context, const gcm_key_material& key) : context_(context), tag_(key.tag) {}

tl::expected<gcm_decryptor, std::string> gcm_decryptor::create(const gcm_key_material& key) {
  gcm_decryptor out(EVP_CIPHER_CTX_new(), key);
  auto* ctx = out.context_.get();
  // The cipher goes in first with no key, so that the IV length can be set before the key and IV
  // are given in a second call.
  if (!ctx || EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(key.iv.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, uchars(key.key.data()), uchars(key.iv.data())) != 1)
    return tl::unexpected(std::string("the cipher could not be set up"));
  return out;
}

tl::expected<void, std::string> gcm_decryptor::update(std::span<const std::byte> in, std::span<std::byte> out) {
  // EVP takes int lengths: large inputs go in pieces.
  for (std::size_t done = 0; done < in.size();) {
    // GCM writes as many bytes as it reads, so each piece lands at the same offset in out. A piece
    // of at most INT_MAX / 2 stays within int.
    const int piece = static_cast<int>(std::min<std::size_t>(in.size() - done, INT_MAX / 2));
    int written = 0;
    if (EVP_DecryptUpdate(context_.get(), uchars(out.data() + done), &written, uchars(in.data() + done), piece) != 1)
      return tl::unexpected(std::string("the data could not be decrypted"));
    done += static_cast<std::size_t>(piece);
  }
  return {};
}

tl::expected<void, std::string> gcm_decryptor::finish() {
  auto* ctx = context_.get();
  // The tag must be set before the final call, which compares it. GCM gives no further plain bytes
  // there, so end receives only an empty tail.
  const bool tag_set =
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_.size()), uchars(tag_.data())) == 1;
  int tail = 0;
  unsigned char end[16];
  if (!tag_set || EVP_DecryptFinal_ex(ctx, end, &tail) != 1)
    return tl::unexpected(std::string("The authentication tag does not match the data."));
  return {};
}

void sha256_stream::context_free::operator()(EVP_MD_CTX* context) const {
  EVP_MD_CTX_free(context);
}

sha256_stream::sha256_stream() : context_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
}

void sha256_stream::update(std::span<const std::byte> data) {
  EVP_DigestUpdate(context_.get(), data.data(), data.size());
}

std::string sha256_stream::finish() {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), value, &length);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // The high nibble comes first: the byte 0xa7 becomes "a7".
    out.push_back(digits[value[i] >> 4]);
    out.push_back(digits[value[i] & 15]);
  }
  return out;
}

std::string sha256_hex(std::span<const std::byte> data) {
  sha256_stream stream;
  stream.update(data);
  return stream.finish();
}

} // namespace webview::plugins
