// libFuzzer target: minisign signatures and public keys. Input: byte 0 picks the form.
// Even: the rest is a public-key text and a signature text (split at the first line that starts
// "untrusted comment:" after the first line), checked against a fixed key over fixed data.
// Odd: the rest is a trusted comment, a newline, and signed data; the target signs them with
// its own key (legacy or prehashed by bit 1) and the signature must verify to that comment,
// and fail once byte 1 picks a bit of it to flip.

#include <sodium.h>

#include <array>
#include <string>

#include "fuzz_check.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"

namespace {

using webview::fuzz::require;
namespace update = webview::update;

struct signer {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  std::array<unsigned char, 8> key_id{1, 2, 3, 4, 5, 6, 7, 8};
  update::public_key key;

  signer() {
    require(sodium_init() >= 0, "libsodium initialises");
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    std::copy(key_id.begin(), key_id.end(), key.key_id.begin());
    std::copy(public_key.begin(), public_key.end(), key.key.begin());
  }
};

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1); // the terminating NUL
  return out;
}

std::string sign(const signer& s, std::string_view comment, std::string_view data, bool prehashed) {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t length = data.size();
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, length, nullptr, 0);
    message = digest.data();
    length = digest.size();
  }
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, message, length, s.secret_key.data());
  std::string line(prehashed ? "ED" : "Ed");
  line.append(reinterpret_cast<const char*>(s.key_id.data()), s.key_id.size());
  line.append(reinterpret_cast<const char*>(signature.data()), signature.size());
  std::string global_message(reinterpret_cast<const char*>(signature.data()), signature.size());
  global_message.append(comment);
  std::array<unsigned char, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), s.secret_key.data());
  return "untrusted comment: signature\n" + base64(line) + "\ntrusted comment: " + std::string(comment) + "\n" +
         base64({reinterpret_cast<const char*>(global.data()), global.size()}) + "\n";
}

void check_signed(const signer& s, std::uint8_t mode, std::string_view rest) {
  if (rest.empty()) return;
  const auto flip = static_cast<std::uint8_t>(rest.front());
  const auto [comment, data] = webview::fuzz::split_line(rest.substr(1));
  const auto signature = sign(s, comment, data, (mode & 2) != 0);
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data.data()), data.size());
  for (const auto& text : {signature, base64(signature)}) {
    const auto verified = update::verify(s.key, text, bytes);
    if (comment.ends_with('\r')) continue; // a line's carriage return is not part of it
    require(verified && *verified == comment, "a good signature verifies to its trusted comment");
  }
  // A flipped bit of the data or of the comment breaks the signature.
  std::string changed_data(data);
  std::string changed_comment(comment);
  std::string& target = (flip & 0x80) != 0 || changed_data.empty() ? changed_comment : changed_data;
  if (target.empty()) return;
  target[(flip & 0x7F) % target.size()] ^= static_cast<char>(1 << (flip % 8));
  if (changed_comment.find_first_of("\r\n") != std::string::npos) return;
  const auto altered = signature.substr(0, signature.find("\ntrusted comment: ")) +
                       "\ntrusted comment: " + changed_comment +
                       signature.substr(signature.rfind('\n', signature.size() - 2));
  const std::span<const std::byte> changed_bytes(reinterpret_cast<const std::byte*>(changed_data.data()),
                                                 changed_data.size());
  require(!update::verify(s.key, altered, changed_bytes), "an altered comment or data does not verify");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const signer s;
  if (size == 0) return 0;
  const auto rest = webview::fuzz::text_of(data + 1, size - 1);
  if ((data[0] & 1) != 0) {
    check_signed(s, data[0], rest);
    return 0;
  }
  const auto split = rest.find("\nuntrusted comment:");
  const auto key_text = rest.substr(0, split);
  const auto signature_text = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
  (void)update::parse_public_key(key_text);
  constexpr std::string_view signed_data = "release artefact";
  const auto verified = update::verify(
      s.key, signature_text,
      std::span<const std::byte>(reinterpret_cast<const std::byte*>(signed_data.data()), signed_data.size()));
  if (verified) update::check_signed_release(*verified, {.version = "1.0.0"}, "linux-x86_64");
  if (const auto decoded = update::decode_base64(rest)) require(decoded->size() <= rest.size(), "decoding shrinks");
  return 0;
}
