// libFuzzer target: the "Range" header of the loopback media endpoint and the asset scheme.
// Input: 8 bytes of file size (little-endian; the top byte limited so sizes stay near real
// files), then the header value.

#include <string>
#include <variant>

#include "fuzz_check.hpp"
#include "http_range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using webview::fuzz::require;
  namespace detail = webview::detail;
  if (size < 8) return 0;
  std::uint64_t file_size = 0;
  for (int i = 7; i >= 0; --i)
    file_size = file_size << 8 | data[i];
  if ((data[7] & 0x80) == 0) file_size &= 0xFFFF; // small files half of the time
  const auto header = webview::fuzz::text_of(data + 8, size - 8);

  const auto answer = detail::parse_range(header, file_size);
  if (const auto* range = std::get_if<detail::byte_range>(&answer)) {
    require(range->length > 0, "a range is not empty");
    require(range->offset < file_size && range->length <= file_size - range->offset, "a range lies in the file");
    // The range written out as a header asks for the same bytes.
    const auto written =
        "bytes=" + std::to_string(range->offset) + "-" + std::to_string(range->offset + range->length - 1);
    const auto again = detail::parse_range(written, file_size);
    const auto* same = std::get_if<detail::byte_range>(&again);
    require(same && same->offset == range->offset && same->length == range->length,
            "a range written out parses to itself");
  }
  if (std::holds_alternative<detail::unsatisfiable>(answer))
    require(header.find("bytes=") != std::string_view::npos, "only a byte range can be unsatisfiable");
  return 0;
}
