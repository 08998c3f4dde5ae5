/*
 * Serves embedded, Brotli-compressed assets. find_asset maps a request path to an entry of the
 * embedded list, decompress expands that entry to its recorded size, and mime_type_for picks a
 * content type from the name's extension. Lookups scan the list in order, so the first entry with
 * a matching path wins.
 */
#include "webview/assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

namespace webview {
namespace {

// Compares paths exactly, with no case folding or normalising, and answers nullptr when nothing
// matches.
const embedded_file* lookup(const embedded_assets& assets, std::string_view path) {
  auto it =
      std::find_if(assets.files.begin(), assets.files.end(), [&](const embedded_file& f) { return f.path == path; });
  return it == assets.files.end() ? nullptr : &*it;
}

} // namespace

// Tries up to four candidates in order. For "docs/" they are "/docs/", "/docs.html",
// "/docs/index.html" and "/index.html". An empty path or "/" becomes "/index.html", so any path
// with no match of its own still gets "/index.html" when the list has it.
const embedded_file* find_asset(const embedded_assets& assets, std::string_view request_path) {
  std::string path(request_path);
  while (!path.empty() && path.front() == '/')
    path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const std::string base = "/" + path;
  std::string trimmed = base;
  while (trimmed.size() > 1 && trimmed.back() == '/')
    trimmed.pop_back();
  for (const auto& candidate : {base, trimmed + ".html", trimmed + "/index.html", std::string("/index.html")})
    if (const auto* f = lookup(assets, candidate)) return f;
  return nullptr;
}

tl::expected<std::string, std::string> decompress(const embedded_file& file) {
  // `decoded` goes in as the buffer's capacity and comes back as the bytes written, so output
  // shorter than the recorded size is reported as corrupt too.
  std::string out(file.size, '\0');
  std::size_t decoded = out.size();
  const auto status = BrotliDecoderDecompress(file.brotli.size(), reinterpret_cast<const uint8_t*>(file.brotli.data()),
                                              &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size)
    return tl::unexpected("corrupt embedded file: " + std::string(file.path));
  return out;
}

std::string_view mime_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 30> types{{
      {"html", "text/html"},    {"htm", "text/html"},         {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},      {"json", "application/json"}, {"map", "application/json"},  {"txt", "text/plain"},
      {"svg", "image/svg+xml"}, {"png", "image/png"},         {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},     {"webp", "image/webp"},       {"avif", "image/avif"},       {"heic", "image/heic"},
      {"heif", "image/heif"},   {"bmp", "image/bmp"},         {"ico", "image/x-icon"},      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},   {"mp4", "video/mp4"},         {"m4v", "video/mp4"},         {"mov", "video/quicktime"},
      {"webm", "video/webm"},   {"mkv", "video/x-matroska"},  {"wasm", "application/wasm"}, {"woff2", "font/woff2"},
      {"woff", "font/woff"},    {"pdf", "application/pdf"},
  }};
  // Only the last path component is searched for a dot: "dir.v2/readme" has none and gets the
  // octet-stream type, while "app.min.JS" yields "js", which is lowercased and matched as
  // text/javascript.
  const auto slash = file_name.find_last_of('/');
  const auto name = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // The lambda takes unsigned char so that bytes above 127 never reach tolower as negative values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : types)
    if (e == ext) return type;
  return "application/octet-stream";
}

} // namespace webview
