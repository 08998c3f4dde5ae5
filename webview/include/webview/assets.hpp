#pragma once
// The front-end files compiled into the executable, each kept as its own
// Brotli stream, and how a request path selects one of them.

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace webview {

struct embedded_file {
  std::string_view path;   // "/index.html"
  std::string_view brotli; // the compressed bytes
  std::size_t size = 0;    // bytes when decompressed
};

struct embedded_assets {
  std::span<const embedded_file> files;
  std::vector<std::string> script_hashes;                             // "'sha256-…'" of every script file
  std::map<std::string, std::vector<std::string>> page_script_hashes; // per page, inline scripts
};

// The file a request path selects: the path itself ("" means "index.html"),
// then path + ".html", then path + "/index.html", then "index.html".
// Null only when the table has no entry page either.
const embedded_file* find_asset(const embedded_assets& assets, std::string_view request_path);

// Decompresses one file in full.
tl::expected<std::string, std::string> decompress(const embedded_file& file);

// The MIME type for a file name's extension ("application/octet-stream" when unknown).
std::string_view mime_type_for(std::string_view file_name);

} // namespace webview
