#pragma once
// The one byte range a "Range" header asks for (RFC 9110 single ranges;
// several ranges are answered as the whole file).

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace webview::detail {

struct byte_range {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct whole_file {};
struct unsatisfiable {};

// `header` empty (no Range header) or unreadable: the whole file.
std::variant<whole_file, byte_range, unsatisfiable> parse_range(std::string_view header, std::uint64_t file_size);

} // namespace webview::detail
