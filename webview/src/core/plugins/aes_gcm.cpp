#include "aes_gcm.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace webview::plugins {

namespace {

struct cipher_free {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

auto* uchars(std::byte* p) {
  return reinterpret_cast<unsigned char*>(p);
}
auto* uchars(const std::byte* p) {
  return reinterpret_cast<const unsigned char*>(p);
}

} // namespace

gcm_key_material::~gcm_key_material() {
  wipe(key);
  wipe(iv);
  wipe(tag);
}

void wipe(std::span<std::byte> secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
}

tl::expected<void, std::string> aes_256_gcm_decrypt(std::span<std::byte> data, const gcm_key_material& key) {
  std::unique_ptr<EVP_CIPHER_CTX, cipher_free> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(key.iv.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, uchars(key.key.data()), uchars(key.iv.data())) != 1)
    return tl::unexpected(std::string("the cipher could not be set up"));
  // EVP takes int lengths: large inputs go in pieces, decrypted where they lie.
  for (std::size_t done = 0; done < data.size();) {
    const int piece = static_cast<int>(std::min<std::size_t>(data.size() - done, INT_MAX / 2));
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), uchars(data.data() + done), &written, uchars(data.data() + done), piece) != 1)
      return tl::unexpected(std::string("the data could not be decrypted"));
    done += static_cast<std::size_t>(piece);
  }
  std::array<std::byte, 16> tag = key.tag;
  const bool tag_set =
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), uchars(tag.data())) == 1;
  int tail = 0;
  unsigned char end[16];
  if (!tag_set || EVP_DecryptFinal_ex(ctx.get(), end, &tail) != 1) {
    wipe(data);
    return tl::unexpected(std::string("The authentication tag does not match the data."));
  }
  return {};
}

std::string sha256_hex(std::span<const std::byte> data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(uchars(data.data()), data.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(digits[digest[i] >> 4]);
    out.push_back(digits[digest[i] & 15]);
  }
  return out;
}

} // namespace webview::plugins
