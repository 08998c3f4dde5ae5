/*
 * Runs one HTTP exchange through libcurl and follows redirects by hand, so each hop is a separate
 * curl_easy_perform on the calling thread's reused handle. Each hop gets a fresh hop_state that
 * the header, body and progress callbacks fill, and the observer's on_head fires for the final
 * answer only, never for a followed redirect. Between hops, follow rewrites the method, body and
 * headers, and perform_http checks the new URL against the scope before sending anything to it.
 * Name lookups and TLS sessions are shared across threads through one process-wide share handle.
 */
#include "http_request.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "paced_transfer.hpp"
#include "response_header.hpp"
#include "url.hpp"

namespace webview::plugins {

namespace {

// One deleter with an overload per libcurl type, so each unique_ptr alias below frees its object
// with the matching libcurl call.
struct curl_cleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(char* s) const { curl_free(s); }
};
using easy_handle = std::unique_ptr<CURL, curl_cleanup>;
using string_list = std::unique_ptr<curl_slist, curl_cleanup>;
using url_handle = std::unique_ptr<CURLU, curl_cleanup>;
using curl_string = std::unique_ptr<char, curl_cleanup>;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Only these codes are followed; a 300 or 304 reaches the observer as the answer itself.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `location` resolved against `base`; none when it does not form a URL.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  url_handle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE) != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
  // Owns libcurl's string so it is freed with curl_free after the copy below.
  curl_string owned(out);
  return std::string(out);
}

// scheme://host:port of a URL, for telling same-origin redirects apart.
std::string origin_of(const std::string& url) {
  url_handle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  std::string origin;
  for (auto part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* out = nullptr;
    if (curl_url_get(u.get(), part, &out, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      curl_string owned(out);
      origin.append(lower(out)).append("|");
    }
  }
  return origin;
}

// State of one hop, shared with libcurl's callbacks.
struct hop_state {
  CURL* handle = nullptr;
  const http_observer* observer = nullptr;
  std::string url;
  // False when max_redirects is 0, so every redirect is handed back as the answer.
  bool may_follow = false;
  long status = 0;
  std::string status_text;
  header_list headers;
  std::optional<std::string> location;
  std::optional<std::string> next_url; // set when this hop is a redirect to follow
  // Set once the head reached the observer; later header lines are trailers and are ignored.
  bool head_sent = false;
  std::optional<std::string> refused; // the observer's reason for ending the body
  detail::pace_meter pace;

  // head_sent is set before the call so neither on_body nor perform_http reports the same head
  // again.
  void send_head() {
    head_sent = true;
    if (observer->on_head) observer->on_head({status, status_text, url, headers});
  }
};

// libcurl calls this once per header line, including the lines of interim 1xx answers. A status
// line clears the headers and Location gathered so far, so only the last answer's fields survive.
std::size_t on_header(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<hop_state*>(user);
  const std::size_t length = size * count;
  if (hop.head_sent) return length; // trailers
  auto line = parse_response_line(std::string_view(buffer, length));
  if (auto* status = std::get_if<status_line>(&line)) {
    hop.headers.clear();
    hop.location.reset();
    hop.status_text = std::move(status->reason);
  } else if (auto* field = std::get_if<header_field>(&line)) {
    if (field->name == "location") hop.location = field->value;
    hop.headers.emplace_back(std::move(field->name), std::move(field->value));
  } else if (std::holds_alternative<end_of_head>(line)) {
    curl_easy_getinfo(hop.handle, CURLINFO_RESPONSE_CODE, &hop.status);
    // An interim answer such as 100 Continue is skipped; the next status line clears what it left.
    // 101 is kept as a final answer.
    if (hop.status >= 100 && hop.status < 200 && hop.status != 101) return length; // interim answer
    if (hop.status_text.empty()) hop.status_text = std::string(reason_phrase(hop.status));
    // A redirect whose Location resolves becomes next_url and its head stays unreported. An
    // unresolvable Location falls through, and the redirect reaches the observer as the answer.
    if (is_redirect(hop.status) && hop.location && hop.may_follow) {
      hop.next_url = resolve_location(hop.url, *hop.location);
      if (hop.next_url) return length;
    }
    hop.send_head();
  }
  return length;
}

// Returning CURL_WRITEFUNC_ERROR aborts the transfer; perform_http then reports the observer's own
// reason kept in refused.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<hop_state*>(user);
  const std::size_t length = size * count;
  if (hop.next_url) return length; // a redirect's body is not the answer
  // Guarantees the observer sees a head before the first body bytes.
  if (!hop.head_sent) hop.send_head();
  if (!hop.observer->on_body) return length;
  auto taken = hop.observer->on_body(std::as_bytes(std::span(data, length)));
  if (taken) return length;
  hop.refused = std::move(taken.error());
  return CURL_WRITEFUNC_ERROR;
}

// A nonzero return makes libcurl abort. A stalled transfer or a raised cancel flag ends it on the
// next progress tick.
int on_progress(void* user, curl_off_t download_total, curl_off_t downloaded, curl_off_t upload_total,
                curl_off_t uploaded) {
  auto& hop = *static_cast<hop_state*>(user);
  if (hop.pace.stalled(download_total, downloaded, upload_total, uploaded)) return 1;
  return hop.observer->cancelled && hop.observer->cancelled->load() ? 1 : 0;
}

bool has_header(const header_list& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == name; });
}

// An empty value is sent as "name;" because libcurl reads "name:" with nothing after it as
// removing that header. A bare "Expect:" removes libcurl's own Expect header.
string_list header_lines(const header_list& headers, bool has_body) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
  for (const auto& [name, value] : headers)
    add(value.empty() ? name + ";" : name + ": " + value);
  // Answers come at once; no "Expect: 100-continue" round trip.
  add("Expect:");
  // A text body without a declared type is sent as fetch() would send it.
  if (has_body && !has_header(headers, "content-type")) add("Content-Type: text/plain;charset=UTF-8");
  return string_list(list);
}

// HEAD sends no body and a bodiless GET uses HTTPGET. Any other method sends the body through
// POSTFIELDS with an explicit size, so NUL bytes go out whole, and empty stands in when there is
// no body. CUSTOMREQUEST then swaps the POST verb for the real one, such as PUT.
void set_method(CURL* h, const std::string& method, const bytes* body) {
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    return;
  }
  if (method == "GET" && !body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    return;
  }
  static const char empty[] = "";
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body ? reinterpret_cast<const char*>(body->data()) : empty);
  if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
}

} // namespace

// Used only when the status line carries no reason text, as in HTTP/2 answers. Codes not listed
// give an empty string.
std::string_view reason_phrase(long status) {
  switch (status) {
  case 200:
    return "OK";
  case 201:
    return "Created";
  case 202:
    return "Accepted";
  case 204:
    return "No Content";
  case 206:
    return "Partial Content";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 303:
    return "See Other";
  case 304:
    return "Not Modified";
  case 307:
    return "Temporary Redirect";
  case 308:
    return "Permanent Redirect";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 409:
    return "Conflict";
  case 413:
    return "Payload Too Large";
  case 416:
    return "Range Not Satisfiable";
  case 429:
    return "Too Many Requests";
  case 500:
    return "Internal Server Error";
  case 502:
    return "Bad Gateway";
  case 503:
    return "Service Unavailable";
  case 504:
    return "Gateway Timeout";
  default:
    return "";
  }
}

namespace {

// Name lookups and TLS sessions of every request, shared across threads as
// libcurl supports it. Connections are not shared: each thread's handle keeps
// its own (thread_handle). Made once and kept for the life of the process.
CURLSH* shared_caches() {
  // One mutex per kind of lock data; libcurl's lock and unlock callbacks pick the mutex by the
  // data they are handed. The lambda runs once under C++ static initialisation.
  static std::mutex locks[CURL_LOCK_DATA_LAST];
  static CURLSH* share = [] {
    CURLSH* s = curl_share_init();
    for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
      curl_share_setopt(s, CURLSHOPT_SHARE, data);
    curl_share_setopt(
        s, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void*) { locks[data].lock(); });
    curl_share_setopt(
        s, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void*) { locks[data].unlock(); });
    return s;
  }();
  return share;
}

// What the next hop sends, rewritten after each redirect as browsers do.
struct hop_request {
  std::string url;
  std::string method;
  // The pointee is the caller's request body, which must outlive every hop.
  const bytes* body; // null once a redirect turned the request into a GET
  header_list headers;
};

// FOLLOWLOCATION is off so perform_http sees each redirect and can check and rewrite it. NOSIGNAL
// is required when libcurl runs on several threads, and NOPROGRESS 0 turns on the progress
// callback. lines, hop and error are read during curl_easy_perform and must outlive it.
void configure(CURL* h, const hop_request& r, const string_list& lines, hop_state& hop, char* error,
               const http_request& request) {
  curl_easy_setopt(h, CURLOPT_SHARE, shared_caches());
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  detail::keep_pace(h, request.pace, request.connect_timeout_ms);
  set_method(h, r.method, r.body);
}

// Compares lowercased names, so the names passed in must be lowercase.
void drop_headers(header_list& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& hdr) {
    const auto n = lower(hdr.first);
    return std::find(names.begin(), names.end(), n) != names.end();
  });
}

// The request after a redirect answered `status` towards `next`.
void follow(hop_request& r, long status, const std::string& next) {
  // Credentials meant for one origin are not handed to another.
  if (origin_of(next) != origin_of(r.url)) drop_headers(r.headers, {"authorization", "cookie", "proxy-authorization"});
  // For example, POST answered 302 becomes a bodiless GET, while PUT answered 302 keeps its method
  // and body. 307 and 308 never change the method, and HEAD answered 303 stays HEAD.
  const bool to_get = (status == 303 && r.method != "HEAD") || ((status == 301 || status == 302) && r.method == "POST");
  if (to_get) {
    r.method = "GET";
    r.body = nullptr;
    drop_headers(r.headers, {"content-type", "content-length", "content-encoding"});
  }
  r.url = next;
}

// One handle per thread, reset before each request: its connection cache
// (which a reset keeps) serves only this thread's requests.
CURL* thread_handle() {
  // The reset clears the previous request's options and callbacks but keeps the connection cache.
  // A failed init yields null, which perform_http checks.
  thread_local easy_handle handle(curl_easy_init());
  if (handle) curl_easy_reset(handle.get());
  return handle.get();
}

} // namespace

tl::expected<void, http_failure> perform_http(const http_request& request, const scope& scope,
                                              const http_observer& observer) {
  // Every URL of the exchange, for messages that show them without their queries.
  std::vector<std::string> urls{request.url};
  auto failure = [&](std::string message, std::optional<std::string> stalled = std::nullopt) {
    return tl::unexpected(http_failure{detail::without_queries(std::move(message), urls), std::move(stalled)});
  };
  hop_request r{request.url, request.method, request.body ? &*request.body : nullptr, request.headers};
  // One pass per hop; redirects counts the redirects already followed.
  for (std::size_t redirects = 0;; ++redirects) {
    // Cancellation is checked before each hop opens a connection.
    if (observer.cancelled && observer.cancelled->load()) return failure(std::string(request_cancelled));
    CURL* handle = thread_handle();
    if (!handle) return failure("cannot start an HTTP request");
    hop_state hop{.handle = handle,
                  .observer = &observer,
                  .url = r.url,
                  .may_follow = request.max_redirects > 0,
                  .status = 0,
                  .status_text = {},
                  .headers = {},
                  .location = {},
                  .next_url = {},
                  .head_sent = false,
                  .refused = {},
                  .pace = detail::pace_meter(request.pace)};
    // Starts empty so an empty buffer afterwards shows libcurl wrote no detail.
    char error[CURL_ERROR_SIZE] = "";
    const auto lines = header_lines(r.headers, r.body != nullptr);
    configure(handle, r, lines, hop, error, request);

    const CURLcode code = curl_easy_perform(handle);
    // A cancel makes the progress callback abort, so it is checked before libcurl's code to report
    // cancellation rather than the abort error.
    if (observer.cancelled && observer.cancelled->load()) return failure(std::string(request_cancelled));
    if (hop.refused) return failure(std::move(*hop.refused));
    if (auto broken = hop.pace.broken(code, error))
      return failure("error sending request for url (" + r.url + "): the transfer stalled: " + *broken, *broken);
    if (code != CURLE_OK) {
      const std::string text = *error ? error : curl_easy_strerror(code);
      return failure("error sending request for url (" + r.url + "): " + text);
    }
    // No redirect to follow means this hop's answer is final. The head is reported here if no
    // callback did so.
    if (!hop.next_url) {
      if (!hop.head_sent) hop.send_head();
      return {};
    }
    // Added before the checks below so their messages also strip the query of the refused URL.
    urls.push_back(*hop.next_url);
    // With max_redirects 2, the third redirect arrives with redirects 2 and fails, since 3 exceeds
    // 2.
    if (redirects + 1 > request.max_redirects)
      return failure("error following redirect for url (" + r.url + "): too many redirects");
    // Every hop is checked against the scope, so a redirect cannot lead outside it.
    if (auto allowed = check_url(scope, *hop.next_url); !allowed) return failure(allowed.error());
    follow(r, hop.status, *hop.next_url);
  }
}

} // namespace webview::plugins
