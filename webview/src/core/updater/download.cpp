/*
 * Fetches an update over HTTP(S) one request at a time, following redirects by hand. fetch_into
 * checks each target with allowed_url and opens a fresh curl handle with automatic redirects off,
 * giving it the time left of one overall deadline. A header callback turns on on_body only once a
 * 200 status is known, so redirect and error bodies go to discard. The per-request transfer record
 * is shared by on_body and on_progress, and after curl_easy_perform it decides which failure is
 * reported. fetch wraps fetch_into with a sink that appends every piece to a byte vector.
 */
#include "download.hpp"

#include <memory>

#include <curl/curl.h>

#include "paced_transfer.hpp"
#include "url.hpp"

namespace webview::update {
namespace {

struct curl_url_closer {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct curl_closer {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// State of one request, passed as user data to the body and progress callbacks. limit and received
// bound the body; too_large and refused record why a callback stopped curl.
struct transfer {
  const download_events* events = nullptr;
  CURL* handle = nullptr;
  const body_sink* sink = nullptr;
  std::size_t limit = 0;
  std::size_t received = 0;
  bool started = false;
  bool too_large = false;
  std::optional<std::string> refused; // the sink's error
  const std::atomic<bool>* cancelled = nullptr;
  detail::pace_meter pace;

  void start() {
    if (started) return;
    started = true;
    curl_off_t length = -1;
    // The length stays -1 when the server sent none, and both zero and unknown reach the started
    // event as nullopt.
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (events && events->started)
      events->started(length > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<transfer*>(user);
  const std::size_t n = size * count;
  // Compared as the room left, so the sum never overflows. With limit 100 and 90 received, a
  // 20-byte piece finds room for only 10 and stops the transfer; returning less than n makes curl
  // abort with a write error.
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

int on_progress(void* user, curl_off_t download_total, curl_off_t downloaded, curl_off_t upload_total,
                curl_off_t uploaded) {
  auto* t = static_cast<transfer*>(user);
  // A non-zero return aborts the transfer; a stall is reported later through pace.broken, and
  // cancellation through the flag.
  if (t->pace.stalled(download_total, downloaded, upload_total, uploaded)) return 1;
  return t->cancelled && t->cancelled->load() ? 1 : 0;
}

bool is_loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

struct url_facts {
  std::string scheme;
  std::string host;
  bool has_user = false;
};

std::optional<url_facts> facts_of(std::string_view url) {
  std::unique_ptr<CURLU, curl_url_closer> parsed(curl_url());
  const std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  char* user = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  url_facts facts{.scheme = scheme ? scheme : "",
                  .host = host ? host : "",
                  .has_user = curl_url_get(parsed.get(), CURLUPART_USER, &user, 0) == CURLUE_OK};
  curl_free(scheme);
  curl_free(host);
  curl_free(user);
  return facts;
}

} // namespace

plain_http plain_http_for(std::string_view endpoint) {
  auto facts = facts_of(endpoint);
  // Only an endpoint that is itself http to a loopback host opens plain http for later downloads
  // and their redirects.
  return facts && facts->scheme == "http" && is_loopback(facts->host) ? plain_http::to_loopback : plain_http::refused;
}

tl::expected<void, std::string> allowed_url(std::string_view url, plain_http plain) {
  const auto shown = detail::without_query(url);
  auto facts = facts_of(url);
  if (!facts) return tl::unexpected("update url is not valid: " + shown);
  if (facts->has_user) return tl::unexpected("update url carries credentials: " + shown);
  if (facts->scheme == "https") return {};
  if (facts->scheme == "http" && is_loopback(facts->host) && plain == plain_http::to_loopback) return {};
  return tl::unexpected("update url must use https: " + shown);
}

tl::expected<void, std::string> fetch_into(const std::string& url, const download_limits& limits,
                                           const download_events& events, const body_sink& sink) {
  const auto deadline = std::chrono::steady_clock::now() + limits.overall;
  std::string target = url;
  for (int hop = 0;; ++hop) {
    // hop 0 is the first request, so up to ten redirects are followed before this error.
    if (hop > 10) return tl::unexpected(std::string("update download: too many redirects"));
    if (auto ok = allowed_url(target, limits.plain); !ok) return tl::unexpected(ok.error());
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // With no time left the loop ends, and the timeout message at the end is returned.
    if (left <= 0) break;
    std::unique_ptr<CURL, curl_closer> handle(curl_easy_init());
    if (!handle) return tl::unexpected(std::string("cannot create an HTTP client"));
    transfer t{.events = &events,
               .handle = handle.get(),
               .sink = &sink,
               .limit = limits.max_bytes,
               .received = 0,
               .started = false,
               .too_large = false,
               .refused = {},
               .cancelled = limits.cancelled,
               .pace = detail::pace_meter(limits.pace)};
    char error[CURL_ERROR_SIZE] = "";
    CURL* c = handle.get();
    curl_easy_setopt(c, CURLOPT_URL, target.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    detail::keep_pace(c, limits.pace);
    // Each hop gets only the remainder, so the overall bound covers every redirect together.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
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
          // A blank line ends a header block, and the status is final for this response at that
          // point. Only a 200 sends the later body bytes to on_body, with the transfer record as
          // its data.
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
    // These checks come before rc because a callback that stops curl leaves only a generic abort
    // code, while the recorded cause is the more precise one.
    if (limits.cancelled && limits.cancelled->load()) return tl::unexpected(std::string("update download cancelled"));
    if (t.too_large) return tl::unexpected(std::string("update download is too large"));
    if (t.refused) return tl::unexpected(std::move(*t.refused));
    if (auto broken = t.pace.broken(rc, error)) return tl::unexpected("update download stalled: " + *broken);
    // libcurl words the end of the whole-transfer bound so; a connect time-out differently.
    if (rc == CURLE_OPERATION_TIMEDOUT && std::string_view(error).starts_with("Operation timed out")) break;
    if (rc != CURLE_OK)
      return tl::unexpected(std::string("update download failed: ") + (*error ? error : curl_easy_strerror(rc)));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
      if (!location) return tl::unexpected("update server answered " + std::to_string(status) + " without a location");
      // The Location target goes back to the top of the loop, where allowed_url checks it again
      // before any request.
      target = location;
      continue;
    }
    if (status != 200) return tl::unexpected("update server answered status " + std::to_string(status));
    // Called here as well so that the started event fires for a 200 with an empty body, where
    // on_body never ran; start itself acts only once.
    t.start();
    return {};
  }
  return tl::unexpected("update download took longer than " + std::to_string(limits.overall.count()) + " seconds");
}

tl::expected<std::vector<std::byte>, std::string> fetch(const std::string& url, const download_limits& limits,
                                                        const download_events& events) {
  std::vector<std::byte> body;
  // This sink never refuses, so only the limits can end the download early.
  auto done = fetch_into(url, limits, events, [&](std::span<const std::byte> piece) -> tl::expected<void, std::string> {
    body.insert(body.end(), piece.begin(), piece.end());
    return {};
  });
  if (!done) return tl::unexpected(done.error());
  return body;
}

} // namespace webview::update
