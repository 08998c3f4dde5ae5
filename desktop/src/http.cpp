/*
 * Sends single HTTP requests through one reusable libcurl easy handle per Client. Each send first
 * checks the URL's shape itself and, when only_origin is set, compares origins. It then resets the
 * handle, builds the header list, sets timeouts, method and body, and collects the response body
 * into a string. Redirects are never followed, so a response always comes from the URL asked for.
 * The helpers are origin_of, which normalises to scheme, host and port through libcurl's URL
 * parser; a header value check; and query-value percent-encoding.
 */
#include "http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>

namespace kavlor_desktop_lib::http {
namespace {

struct slist_deleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using header_list = std::unique_ptr<curl_slist, slist_deleter>;

// These are the characters allowed after a scheme's first letter: letters, digits, '+', '-' and
// '.'.
bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Refuses what the client cannot send before any connection is made.
tl::expected<void, std::string> check_url(std::string_view url) {
  // A malformed scheme part gives the bare "builder error". A wrong scheme or a missing host gives
  // the text with the URL.
  const auto builder_error = [] { return tl::unexpected(std::string("builder error")); };
  const auto builder_error_for = [&] { return tl::unexpected("builder error for url (" + std::string(url) + ")"); };
  // Any control byte, space or DEL anywhere in the URL is refused.
  if (std::any_of(url.begin(), url.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b == 0x7F;
      })) {
    return builder_error();
  }
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])) ||
      !std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
    return builder_error();
  }
  const std::string scheme = lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return builder_error_for();
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return builder_error_for();
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    // With '[' but no ']', find returns npos and npos + 1 wraps to 0, so the host is empty and
    // refused.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return builder_error_for();
  return {};
}

struct url_closer {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  // A missing part or a parse failure gives an empty string, which callers treat as absent.
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  // Returning the full byte count tells libcurl every byte was taken. Any smaller number would
  // abort the transfer.
  return size * count;
}

} // namespace

void global_init() {
  static std::once_flag once;
  // std::call_once makes this safe to call from several threads at once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void Client::handle_closer::operator()(void* handle) const {
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

tl::expected<Client, std::string> Client::create(ClientOptions options) {
  global_init();
  // curl_easy_init can return null, which is reported as a builder error.
  std::unique_ptr<void, handle_closer> handle(curl_easy_init());
  if (!handle) return tl::unexpected(std::string("builder error"));
  return Client(std::move(handle), options);
}

tl::expected<Response, std::string> Client::send(const Request& request) {
  if (auto checked = check_url(request.url); !checked) return tl::unexpected(checked.error());
  if (options_.only_origin) {
    // origin_of has already passed check_url here. If it still gives none, the comparison with a
    // set only_origin fails and the raw URL is named.
    const auto origin = origin_of(request.url);
    if (origin != options_.only_origin)
      return tl::unexpected(origin.value_or(request.url) + " is not the configured backend; nothing was sent");
  }
  CURL* curl = static_cast<CURL*>(handle_.get());
  // The reset clears every option a previous send left on the handle.
  curl_easy_reset(curl); // keeps the connection cache of this client

  header_list headers;
  const auto add_header = [&](const std::string& line) {
    // curl_slist_append returns the list head, or null on failure and leaves the old list intact.
    // Releasing before the reset keeps unique_ptr from freeing a list that is still in use when
    // the head is unchanged.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown) {
      (void)headers.release();
      headers.reset(grown);
    }
    return grown != nullptr;
  };
  for (const auto& header : request.headers) {
    // "Name;" is libcurl's way to send a header whose value is empty.
    if (!add_header(header.value.empty() ? header.name + ";" : header.name + ": " + header.value)) {
      return tl::unexpected(std::string("builder error"));
    }
  }
  // "Expect:" with no value stops libcurl from adding that header.
  add_header("Expect:"); // send bodies at once, without waiting for "100 Continue"

  Response response;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // NOSIGNAL stops libcurl from using signals, for example for name-lookup timeouts, which matters
  // in a threaded process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // With no redirects followed, a 3xx reply is returned as the response, and the request and its
  // headers never reach another origin.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  if (options_.timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  if (options_.connect_timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  if (options_.stall_timeout.count() > 0) {
    // The transfer aborts when it runs below 1 byte per second for the stall time. The stall time
    // is truncated to whole seconds but is at least 1, so 2500 ms becomes 2 s and 300 ms becomes 1
    // s.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<std::int64_t>(
                         1, std::chrono::duration_cast<std::chrono::seconds>(options_.stall_timeout).count())));
  }
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    // libcurl does not copy POSTFIELDS. `request` outlives curl_easy_perform, so the pointer stays
    // valid. Setting it also makes the default method POST.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
  }
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method != "POST" || !request.body) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(curl);
  // The handle's pointer to the header list is cleared before the list is freed at the end of the
  // scope.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  if (code != CURLE_OK) {
    if (code == CURLE_URL_MALFORMAT) return tl::unexpected("builder error for url (" + request.url + ")");
    return tl::unexpected("error sending request for url (" + request.url + ")");
  }
  // Any HTTP status counts as a response. Only a transport failure is an error.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::optional<std::string> origin_of(std::string_view url) {
  if (!check_url(url)) return std::nullopt;
  std::unique_ptr<CURLU, url_closer> parsed(curl_url());
  const std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const std::string scheme = lower(url_part(parsed.get(), CURLUPART_SCHEME));
  const std::string host = lower(url_part(parsed.get(), CURLUPART_HOST));
  const std::string port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (scheme.empty() || host.empty() || port.empty()) return std::nullopt;
  return scheme + "://" + host + ":" + port;
}

bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Control bytes other than tab are refused, and so is DEL.
    return b == '\t' || (b >= 32 && b != 127);
  });
}

std::string encode_query_value(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    // Each other byte becomes %XX in upper-case hex, one per UTF-8 byte. For example, "a b/é"
    // becomes "a%20b%2F%C3%A9".
    if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0x0F];
    }
  }
  return out;
}

} // namespace kavlor_desktop_lib::http
