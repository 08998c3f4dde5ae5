// fetch_to_file holds a transfer's bytes in memory only piece by piece: the
// peak resident memory of a process that downloads and decrypts a 768 MiB
// body stays near that of one that downloads 1 MiB. Each download runs in a
// process of its own (download_memory_probe) against a loopback server here
// that encrypts its body as it sends it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <regex>

#include "aes_gcm.hpp"
#include "loopback_http.hpp"
#include "plugins_test_support.hpp"

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t piece = std::size_t{1} << 20;
const std::string key(32, 'k');
const std::string iv(12, 'i');

struct cipher_free {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using cipher = std::unique_ptr<EVP_CIPHER_CTX, cipher_free>;

cipher encryptor() {
  cipher c(EVP_CIPHER_CTX_new());
  EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  return c;
}

// The plain bytes from `offset` on, as many as `into` holds.
void plain_at(std::size_t offset, std::string& into) {
  for (std::size_t i = 0; i < into.size(); ++i)
    into[i] = static_cast<char>(((offset + i) * 131) >> 5);
}

// Encrypts the next plain bytes of a body into `out`.
void encrypt_next(EVP_CIPHER_CTX* c, std::size_t offset, std::string& out) {
  std::string plain(out.size(), '\0');
  plain_at(offset, plain);
  int n = 0;
  EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
}

struct sealed_body {
  std::string tag;
  std::string sha256; // of the plain bytes
};

// One pass over a body of `size` bytes, for its tag and the digest of its plain bytes.
sealed_body seal(std::size_t size) {
  auto c = encryptor();
  webview::plugins::sha256_stream hash;
  std::string plain;
  std::string sealed;
  for (std::size_t offset = 0; offset < size; offset += piece) {
    plain.resize(std::min(piece, size - offset));
    plain_at(offset, plain);
    hash.update(std::as_bytes(std::span(plain.data(), plain.size())));
    sealed.resize(plain.size());
    encrypt_next(c.get(), offset, sealed);
  }
  int n = 0;
  unsigned char end[16];
  EVP_EncryptFinal_ex(c.get(), end, &n);
  sealed_body out{std::string(16, '\0'), hash.finish()};
  EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, 16, out.tag.data());
  return out;
}

std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

struct probe_run {
  std::string output;
  long long peak_kib = -1;
};

probe_run run_probe(const std::string& url, const stdfs::path& target, const std::string& material) {
  const std::string command =
      std::string(DOWNLOAD_MEMORY_PROBE) + " '" + url + "' '" + target.string() + "' " + hex(material) + " 2>&1";
  probe_run out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe.get()))
    out.output += buffer;
  std::smatch peak;
  if (std::regex_search(out.output, peak, std::regex("peak (\\d+) KiB"))) out.peak_kib = std::stoll(peak[1]);
  return out;
}

TEST(DownloadMemory, ALargeBodyPeaksNearASmallOne) {
  plugins_test::loopback_http http;
  auto& server = http.server;
  // "?size=N": N bytes of the sealed body, encrypted as they are sent.
  server.Get("/bucket/sealed", [](const httplib::Request& req, httplib::Response& res) {
    const auto size = std::stoull(req.get_param_value("size"));
    auto c = std::shared_ptr<EVP_CIPHER_CTX>(encryptor().release(), EVP_CIPHER_CTX_free);
    res.set_content_provider(size, "application/octet-stream",
                             [c](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::string out(std::min(piece, length), '\0');
                               encrypt_next(c.get(), offset, out);
                               return sink.write(out.data(), out.size());
                             });
  });
  server.set_keep_alive_max_count(1);
  http.start();

  const plugins_test::temp_folder folder;
  struct Case {
    std::size_t size;
    probe_run run;
  };
  Case cases[] = {{std::size_t{1} << 20, {}}, {std::size_t{768} << 20, {}}};
  for (auto& c : cases) {
    const auto sealed = seal(c.size);
    const auto target = folder.path / "video.mp4";
    const auto url = http.origin() + "/bucket/sealed?size=" + std::to_string(c.size);
    c.run = run_probe(url, target, key + iv + sealed.tag);
    const auto expected =
        webview::json{{"status", 200}, {"statusText", "OK"}, {"size", c.size}, {"sha256", sealed.sha256}};
    EXPECT_NE(c.run.output.find("saved " + expected.dump()), std::string::npos) << c.run.output;
    EXPECT_EQ(stdfs::file_size(target), c.size);
    stdfs::remove(target);
    std::cout << c.size << " bytes: peak resident " << c.run.peak_kib << " KiB\n";
  }
  http.stop();
  ASSERT_GT(cases[0].run.peak_kib, 0) << cases[0].run.output;
  ASSERT_GT(cases[1].run.peak_kib, 0) << cases[1].run.output;
  // Far below the 768 MiB that holding the body would take.
  EXPECT_LT(cases[1].run.peak_kib - cases[0].run.peak_kib, 32 * 1024);
}

} // namespace
