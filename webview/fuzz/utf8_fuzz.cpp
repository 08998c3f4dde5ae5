// libFuzzer target: the lossy UTF-8 decoding of file contents and file names.

#include <string>

#include "fuzz_check.hpp"
#include "plugins/utf8.hpp"

namespace {

using webview::fuzz::require;

// Strict UTF-8 by code point: shortest form, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = text[i];
    // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four; any other lead, such as a stray 10xxxxxx, is invalid.
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || i + length > text.size()) return false;
    // 0x7F >> length keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = text[i + k];
      if ((next & 0xC0) != 0x80) return false;
      point = point << 6 | (next & 0x3F);
    }
    constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // E.g. C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, at least 0x80, so valid; C0 80 gives 0, below
    // 0x80, an overlong form.
    if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = webview::fuzz::text_of(data, size);
  const auto text = webview::plugins::utf8_lossy(input);
  require(valid_utf8(text), "lossy decoding gives valid UTF-8");
  require(webview::plugins::utf8_lossy(text) == text, "lossy decoding leaves valid UTF-8 alone");
  if (valid_utf8(input)) require(text == input, "valid input comes through unchanged");
  // Allows up to three output bytes for each input byte.
  require(text.size() <= input.size() * 3, "each input byte gives at most one replacement");
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  // Only a leading EF BB BF byte-order mark is dropped; text_from_utf8 must equal lossy decoding
  // of the rest.
  const auto content = input.starts_with("\xEF\xBB\xBF") ? input.substr(3) : input;
  require(webview::plugins::text_from_utf8(bytes) == webview::plugins::utf8_lossy(content),
          "file text is the lossy decoding after the byte-order mark");
  return 0;
}
