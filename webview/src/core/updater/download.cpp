#include "download.hpp"

#include <memory>

#include <curl/curl.h>

namespace webview::update {
namespace {

struct curl_url_closer {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct curl_closer {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct transfer {
  const download_events* events = nullptr;
  CURL* handle = nullptr;
  const body_sink* sink = nullptr;
  std::size_t limit = 0;
  std::size_t received = 0;
  bool started = false;
  bool too_large = false;
  std::optional<std::string> refused; // the sink's error

  void start() {
    if (started) return;
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (events && events->started)
      events->started(length > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<transfer*>(user);
  const std::size_t n = size * count;
  if (n > t->limit - t->received) {
    t->too_large = true;
    return 0;
  }
  t->start();
  if (auto taken = (*t->sink)(std::as_bytes(std::span(data, n))); !taken) {
    t->refused = std::move(taken.error());
    return 0;
  }
  t->received += n;
  if (t->events && t->events->progress) t->events->progress(n);
  return n;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

} // namespace

tl::expected<void, std::string> allowed_url(std::string_view url) {
  std::unique_ptr<CURLU, curl_url_closer> parsed(curl_url());
  const std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return tl::unexpected("update url is not valid: " + text);
  char* scheme = nullptr;
  char* host = nullptr;
  char* user = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  const bool has_user = curl_url_get(parsed.get(), CURLUPART_USER, &user, 0) == CURLUE_OK;
  const std::string s = scheme ? scheme : "";
  const std::string h = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  curl_free(user);
  if (has_user) return tl::unexpected("update url carries credentials: " + text);
  if (s == "https") return {};
  if (s == "http" && (h == "127.0.0.1" || h == "localhost" || h == "[::1]")) return {};
  return tl::unexpected("update url must use https: " + text);
}

tl::expected<void, std::string> fetch_into(const std::string& url, const download_events& events, std::size_t limit,
                                           const body_sink& sink) {
  std::string target = url;
  for (int hop = 0; hop <= 10; ++hop) {
    if (auto ok = allowed_url(target); !ok) return tl::unexpected(ok.error());
    std::unique_ptr<CURL, curl_closer> handle(curl_easy_init());
    if (!handle) return tl::unexpected(std::string("cannot create an HTTP client"));
    transfer t{.events = &events, .handle = handle.get(), .sink = &sink, .limit = limit};
    char error[CURL_ERROR_SIZE] = "";
    CURL* c = handle.get();
    curl_easy_setopt(c, CURLOPT_URL, target.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "kavlor-desktop-updater");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);

    // Learn the status first through the header callback: only a 200 body is kept.
    long status = 0;
    struct header_state {
      CURL* c;
      long* status;
      transfer* t;
    } hs{c, &status, &t};
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &hs);
    curl_easy_setopt(
        c, CURLOPT_HEADERFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* user) {
          auto* h = static_cast<header_state*>(user);
          const std::string_view line(data, size * count);
          if (line == "\r\n" || line == "\n") {
            curl_easy_getinfo(h->c, CURLINFO_RESPONSE_CODE, h->status);
            if (*h->status == 200) {
              curl_easy_setopt(h->c, CURLOPT_WRITEFUNCTION, on_body);
              curl_easy_setopt(h->c, CURLOPT_WRITEDATA, h->t);
            }
          }
          return size * count;
        });

    const CURLcode rc = curl_easy_perform(c);
    if (t.too_large) return tl::unexpected(std::string("update download is too large"));
    if (t.refused) return tl::unexpected(std::move(*t.refused));
    if (rc != CURLE_OK)
      return tl::unexpected(std::string("update download failed: ") + (*error ? error : curl_easy_strerror(rc)));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
      if (!location) return tl::unexpected("update server answered " + std::to_string(status) + " without a location");
      target = location;
      continue;
    }
    if (status != 200) return tl::unexpected("update server answered status " + std::to_string(status));
    t.start();
    return {};
  }
  return tl::unexpected(std::string("update download: too many redirects"));
}

tl::expected<std::vector<std::byte>, std::string> fetch(const std::string& url, const download_events& events,
                                                        std::size_t limit) {
  std::vector<std::byte> body;
  auto done = fetch_into(url, events, limit, [&](std::span<const std::byte> piece) -> tl::expected<void, std::string> {
    body.insert(body.end(), piece.begin(), piece.end());
    return {};
  });
  if (!done) return tl::unexpected(done.error());
  return body;
}

} // namespace webview::update
