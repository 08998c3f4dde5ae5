/*
 * Decodes UTF-8 lossily, one sequence at a time. next_sequence measures each sequence, and
 * utf8_lossy copies the valid ones and writes one U+FFFD for each invalid one. text_from_utf8
 * drops a leading byte-order mark before decoding.
 */
#include "utf8.hpp"

namespace webview::plugins {

namespace {

struct sequence {
  std::size_t length; // bytes consumed
  bool valid;
};

// The sequence starting at `s[i]`; an invalid one spans its maximal valid
// prefix, so it becomes one replacement character as in the WHATWG decoder.
sequence next_sequence(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {1, true};
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // Bytes 0xC0, 0xC1 and 0xF5 to 0xFF never start a sequence. A lone continuation byte (0x80 to
  // 0xBF) also falls to the else branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F; // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t k = 1;
  for (; k < length && i + k < s.size(); ++k) {
    // Only the second byte has a narrowed range. E0 80 80 stops at k=1, so E0 alone is consumed as
    // invalid and each of the three bytes becomes its own U+FFFD.
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (byte(i + k) < lo || byte(i + k) > hi) break;
  }
  // A sequence cut off by the end of the text is invalid. For example, E2 82 at the end returns
  // {2,false}, and both bytes become one U+FFFD.
  return {k, k == length};
}

} // namespace

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto [length, valid] = next_sequence(text, i);
    if (valid)
      out.append(text.substr(i, length));
    else
      out += "\xEF\xBF\xBD";
    i += length;
  }
  return out;
}

std::string text_from_utf8(std::span<const std::byte> content) {
  std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return utf8_lossy(text);
}

} // namespace webview::plugins
