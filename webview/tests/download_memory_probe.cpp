// Downloads one URL into a file through fetch_to_file, then prints the
// answer and the peak resident memory of this process. Run by
// plugins_download_memory_test as a process of its own, so that the peak is
// that of the download alone.
// Usage: download_memory_probe <url> <target file> [<key material, hex>]
#include <fstream>
#include <iostream>
#include <string>

#include "plugins_test_support.hpp"
#include "webview/plugins/http.hpp"

namespace {

std::string peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return line.substr(6);
  return "unknown";
}

plugins_test::bytes from_hex(const std::string& hex) {
  plugins_test::bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::byte>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: download_memory_probe <url> <target file> [<key material, hex>]\n";
    return 2;
  }
  const std::string url = argv[1];
  const std::filesystem::path target = argv[2];
  plugins_test::harness h{.plugin = webview::plugins::http(), .scope = {}, .dirs = {}, .host = {}, .pump = {}};
  h.scope.allow = {{.path = {}, .url = url}, {.path = target.string(), .url = {}}};
  auto rid = h.call("fetch", {{"clientConfig", {{"url", url}}}});
  std::optional<plugins_test::bytes> material;
  if (argc > 3) material = from_hex(argv[3]);
  auto saved = h.call("fetch_to_file", {{"rid", rid.json_value()}, {"path", target.string()}}, material,
                      std::chrono::seconds(1800));
  std::cout << (saved.ok ? "saved " : "failed ") << saved.json_value().dump() << "\n"
            << "peak " << std::stoll(peak_resident_kib()) << " KiB\n";
  return saved.ok ? 0 : 1;
}
