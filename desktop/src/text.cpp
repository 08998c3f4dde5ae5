/*
 * Decodes UTF-8 one sequence at a time with decode_one, which the validity check, the whitespace
 * trim and the repair all build on. Trimming from the end first steps back to a lead byte, then
 * decodes forward.
 */
#include "text.hpp"

#include <cstdint>
#include <optional>

namespace kavlor_desktop_lib::text {
namespace {

struct decoded {
  char32_t code_point;
  std::size_t length;
};

// The code point at the start of `s`, or none when the bytes there are ill-formed.
std::optional<decoded> decode_one(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return decoded{lead, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // Rejects overlong forms and surrogates after assembly: C0 AF gives 0x2F, below the 0x80
  // minimum, and ED A0 80 gives 0xD800, a surrogate.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return decoded{cp, length};
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Length of the UTF-8 sequence that ends at `end` (exclusive), found by its lead byte.
std::size_t last_sequence_start(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  // Steps back over at most three continuation bytes. For "a" followed by E3 80 80 with end 4,
  // start goes 3, then 2, then stops at the lead byte at 1.
  while (start > 0 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80 && end - start < 4)
    --start;
  return start;
}

} // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = decode_one(s.substr(i));
    if (!d) return false;
    i += d->length;
  }
  return true;
}

std::string_view trim_whitespace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto d = decode_one(s.substr(begin));
    if (!d || !is_white_space(d->code_point)) break;
    begin += d->length;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const std::size_t start = last_sequence_start(s, end);
    auto d = decode_one(s.substr(start, end - start));
    // A tail that does not decode to exactly end - start bytes, such as a stray continuation byte,
    // stops the trim.
    if (!d || d->length != end - start || !is_white_space(d->code_point)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (auto d = decode_one(s.substr(i))) {
      out.append(s.substr(i, d->length));
      i += d->length;
    } else {
      out.append("\xEF\xBF\xBD");
      // Each rejected byte gets its own replacement: E3 80 at the end becomes two U+FFFD, since E3
      // lacks its third byte and 80 is no lead.
      ++i;
    }
  }
  return out;
}

} // namespace kavlor_desktop_lib::text
