/*
 * Parses minisign public keys and signature files and verifies a signature over a byte span with
 * libsodium, returning the trusted comment only after both the data signature and the signature
 * over that comment check out. Either input may be the file text or base64 of the whole file;
 * file_text tells them apart by the "untrusted comment:" prefix. libsodium is initialised on the
 * first call that needs it.
 */
#include "minisign.hpp"

#include <algorithm>
#include <vector>

#include <sodium.h>

namespace webview::update {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// Decoded layout, as the code below reads it: a 2-byte algorithm tag, an 8-byte key id, then the
// 32-byte key or the 64-byte signature.
constexpr std::size_t key_line_bytes = 2 + 8 + 32;
constexpr std::size_t signature_line_bytes = 2 + 8 + 64;

// Splits on "\n" and strips one trailing "\r" per line; a final newline adds no empty last line,
// but blank lines in between are kept, so signature lines stay at fixed indices.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Text that is the file itself, or base64 of it (as update manifests carry it).
tl::expected<std::string, std::string> file_text(std::string_view text) {
  text = trim(text);
  // Text that already starts as a file is kept as is; anything else must be base64 from end to
  // end.
  if (text.starts_with(untrusted_prefix)) return std::string(text);
  auto decoded = decode_base64(text);
  if (!decoded) return tl::unexpected(decoded.error());
  return *decoded;
}

bool init_sodium() {
  // A function-local static: sodium_init runs on the first call only, and every later call reuses
  // its result.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

} // namespace

tl::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (!init_sodium()) return tl::unexpected(std::string("libsodium failed to initialise"));
  text = trim(text);
  // Each 4 input characters decode to at most 3 bytes, and 3 spare bytes cover a short tail; for
  // example, 8 characters get room for 9 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are ignored (nullptr) and end must reach the end of the input, so any stray
  // character, inner whitespace included, makes decoding fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return tl::unexpected(std::string("invalid base64"));
  out.resize(len);
  return out;
}

tl::expected<public_key, std::string> parse_public_key(std::string_view text) {
  auto file = file_text(text);
  if (!file) return tl::unexpected("invalid update public key: " + file.error());
  std::string_view key_line;
  for (auto line : lines_of(*file)) {
    // The first non-blank line that is not the untrusted comment is taken as the key; when there
    // is none, key_line stays empty and fails the checks below.
    if (line.starts_with(untrusted_prefix) || trim(line).empty()) continue;
    key_line = trim(line);
    break;
  }
  auto raw = decode_base64(key_line);
  // Requires exactly 42 decoded bytes beginning with "Ed".
  if (!raw || raw->size() != key_line_bytes || raw->compare(0, 2, "Ed") != 0)
    return tl::unexpected(std::string("invalid update public key"));
  public_key key;
  std::copy_n(reinterpret_cast<const std::uint8_t*>(raw->data()) + 2, 8, key.key_id.begin());
  std::copy_n(reinterpret_cast<const std::uint8_t*>(raw->data()) + 10, 32, key.key.begin());
  return key;
}

tl::expected<std::string, std::string> verify(const public_key& key, std::string_view signature,
                                              std::span<const std::byte> data) {
  if (!init_sodium()) return tl::unexpected(std::string("libsodium failed to initialise"));
  auto file = file_text(signature);
  if (!file) return tl::unexpected("invalid signature: " + file.error());
  auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
    return tl::unexpected(std::string("invalid signature: not a minisign signature"));

  auto sig = decode_base64(lines[1]);
  if (!sig || sig->size() != signature_line_bytes)
    return tl::unexpected(std::string("invalid signature: malformed signature line"));
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data());
  // "ED" signs a BLAKE2b hash of the data (crypto_generichash at its largest output size), and
  // "Ed" signs the data itself; any other tag is refused.
  const bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0)
    return tl::unexpected(std::string("invalid signature: unsupported algorithm"));
  // Comparing key ids first reports a signature made with another key as such, not as a failed
  // verification.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig_bytes + 2))
    return tl::unexpected(std::string("signature was made with another key"));

  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t message_len = data.size();
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, message_len, nullptr, 0);
    message = digest.data();
    message_len = digest.size();
  }
  if (crypto_sign_verify_detached(sig_bytes + 10, message, message_len, key.key.data()) != 0)
    return tl::unexpected(std::string("signature verification failed"));

  // What follows "trusted comment: "; lines_of has already removed a trailing "\r".
  std::string_view trusted = lines[2].substr(trusted_prefix.size());
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return tl::unexpected(std::string("invalid signature: malformed trusted comment signature"));
  // The global signature covers the 64 signature bytes followed by the comment text, so the
  // comment cannot be moved onto another signature made with the same key.
  std::string signed_comment(sig->substr(10, 64));
  signed_comment.append(trusted);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0)
    return tl::unexpected(std::string("trusted comment verification failed"));
  return std::string(trusted);
}

} // namespace webview::update
