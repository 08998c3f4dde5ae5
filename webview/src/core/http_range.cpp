/*
 * Turns a Range header into one of three answers for a file of known size: the whole file, one
 * byte range clipped to the file, or unsatisfiable. Anything it cannot read falls back to the
 * whole file rather than an error.
 */
#include "http_range.hpp"

#include <charconv>

namespace webview::detail {
namespace {

std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflowing or trailing text such as "12a" gives none, so the header falls back to the whole
  // file.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

} // namespace

std::variant<whole_file, byte_range, unsatisfiable> parse_range(std::string_view header, std::uint64_t file_size) {
  header = trim(header);
  constexpr std::string_view unit = "bytes=";
  if (header.substr(0, unit.size()) != unit) return whole_file{};
  const auto spec = trim(header.substr(unit.size()));
  if (spec.find(',') != std::string_view::npos) return whole_file{};
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole_file{};
  const auto first = trim(spec.substr(0, dash));
  const auto last = trim(spec.substr(dash + 1));
  if (first.empty()) { // suffix range: the last N bytes
    auto n = number(last);
    if (!n) return whole_file{};
    if (*n == 0 || file_size == 0) return unsatisfiable{};
    // "bytes=-300" on 1000 bytes gives offset 700 and length 300; a suffix longer than the file
    // takes all of it.
    const auto len = *n < file_size ? *n : file_size;
    return byte_range{.offset = file_size - len, .length = len};
  }
  auto start = number(first);
  if (!start) return whole_file{};
  if (*start >= file_size) return unsatisfiable{};
  std::uint64_t end = file_size - 1;
  if (!last.empty()) {
    auto e = number(last);
    if (!e || *e < *start) return whole_file{};
    // An end past the file is clipped: "bytes=100-5000" on 1000 bytes ends at 999, giving length
    // 900.
    if (*e < end) end = *e;
  }
  return byte_range{.offset = *start, .length = end - *start + 1};
}

} // namespace webview::detail
