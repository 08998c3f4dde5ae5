/*
 * Builds the authenticated HTTP requests for the hosted backend's REST paths and judges the
 * answers. Each request starts from the headers made by auth_headers and gets a JSON body through
 * json_body when it carries one. It is sent by a client from command_client, which confines it to
 * the configured origin with bounded waits. Writes go through send_write, which turns a transport
 * failure or a non-2xx status into one error text, the latter built by accepted and
 * backend_message.
 */
#include "commands/backend.hpp"

#include <algorithm>

#include "text.hpp"

namespace kavlor_desktop_lib::commands {
namespace {

// Caps the backend message copied into an error text. The cut is in bytes, so it can split a
// multibyte character before the text is made valid UTF-8.
constexpr std::size_t max_message_bytes = 300;
// The overall, connect and stall limits passed to http::Client::create for every command client.
constexpr std::chrono::seconds command_timeout{120};
constexpr std::chrono::seconds command_connect_timeout{30};
constexpr std::chrono::seconds command_stall_timeout{60};

http::Request with_body(std::string method, std::string url, const AuthHeaders& auth, const json& body) {
  http::Request request{std::move(method), std::move(url), auth, json_body(body)};
  request.headers.push_back({"Content-Type", "application/json"});
  return request;
}

// The backend's message from an error body: PostgREST and GoTrue name it differently.
std::string backend_message(const std::string& body) {
  std::string message;
  // Parses without exceptions: a body that is not JSON yields a discarded value, which is not an
  // object.
  const json parsed = json::parse(body, nullptr, false);
  if (parsed.is_object()) {
    // The first matching string member wins, in this order; for {"msg":"a","error":"b"} the
    // message is "a".
    for (const char* key : {"message", "msg", "error_description", "error"}) {
      if (auto it = parsed.find(key); it != parsed.end() && it->is_string()) {
        message = it->get<std::string>();
        break;
      }
    }
  }
  // A JSON object with none of these keys gives no message. A non-object body, such as plain text
  // or an HTML page, is used itself, and an empty body stays empty.
  if (message.empty() && !parsed.is_object()) message = body;
  message = text::to_valid_utf8(message.substr(0, max_message_bytes));
  // Line breaks become spaces so the message fits on one line of the error text.
  std::replace_if(
      message.begin(), message.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return std::string(text::trim_whitespace(message));
}

} // namespace

tl::expected<AuthHeaders, std::string> auth_headers(std::string_view access_token, std::string_view anon_key) {
  if (!http::is_valid_header_value(access_token)) {
    return tl::unexpected(std::string("the access token cannot be sent as a header value"));
  }
  if (!http::is_valid_header_value(anon_key)) {
    return tl::unexpected(std::string("the public key cannot be sent as a header value"));
  }
  return AuthHeaders{{"Authorization", "Bearer " + std::string(access_token)}, {"apikey", std::string(anon_key)}};
}

tl::expected<http::Client, std::string> command_client(const BackendEndpoint& configured) {
  return http::Client::create({.timeout = command_timeout,
                               .connect_timeout = command_connect_timeout,
                               .stall_timeout = command_stall_timeout,
                               // An unusable configured address leaves an origin that nothing has.
                               .only_origin = http::origin_of(configured.backend_url).value_or("")});
}

std::string json_body(const json& value) {
  // Indent -1 gives compact output and ensure_ascii false keeps UTF-8 as is. The replace handler
  // writes U+FFFD for invalid UTF-8 instead of throwing. Keys come out sorted because
  // nlohmann::json keeps objects in a std::map.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json to_json(const DeviceRow& row) {
  return {{"user_id", row.user_id},
          {"device_id", row.device_id},
          {"device_name", row.device_name},
          {"platform", platform_name},
          {"last_sync", row.last_sync}};
}

json to_json(const AuditEvent& event) {
  return {{"surgeon_id", event.surgeon_id}, {"event_type", event.event_type}, {"entity_type", event.entity_type},
          {"entity_id", event.entity_id},   {"metadata", event.metadata},     {"platform", platform_name}};
}

http::Request upsert_device_request(const BackendEndpoint& endpoint, const AuthHeaders& auth, const DeviceRow& row) {
  auto request = with_body("POST", endpoint.backend_url + "/rest/v1/devices", auth, to_json(row));
  // PostgREST's merge-duplicates preference turns this insert into an upsert: a row clashing on a
  // unique key is updated rather than refused.
  request.headers.push_back({"Prefer", "resolution=merge-duplicates"});
  return request;
}

http::Request list_devices_request(const BackendEndpoint& endpoint, const AuthHeaders& auth, std::string_view user_id) {
  // Percent-encoding the id keeps a value containing & or = from adding its own filters to the
  // query.
  return {"GET",
          endpoint.backend_url + "/rest/v1/devices?user_id=eq." + http::encode_query_value(user_id) +
              "&order=created_at.desc",
          auth, std::nullopt};
}

http::Request delete_device_request(const BackendEndpoint& endpoint, const AuthHeaders& auth, std::string_view user_id,
                                    std::string_view row_id) {
  return {"DELETE",
          endpoint.backend_url + "/rest/v1/devices?user_id=eq." + http::encode_query_value(user_id) + "&id=eq." +
              http::encode_query_value(row_id),
          auth, std::nullopt};
}

http::Request stamp_device_request(const BackendEndpoint& endpoint, const AuthHeaders& auth, std::string_view user_id,
                                   std::string_view device_id, clock::time_point now) {
  return with_body("PATCH",
                   endpoint.backend_url + "/rest/v1/devices?user_id=eq." + http::encode_query_value(user_id) +
                       "&device_id=eq." + http::encode_query_value(device_id),
                   auth, json{{"last_sync", clock::rfc3339_utc(now)}});
}

http::Request push_case_request(const BackendEndpoint& endpoint, const AuthHeaders& auth, const UnsyncedCase& row) {
  // An absent optional is sent as JSON null, so the PATCH clears that column rather than leaving
  // it as it was.
  const auto optional_text = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  return with_body("PATCH", endpoint.backend_url + "/rest/v1/cases?id=eq." + http::encode_query_value(row.id), auth,
                   json{{"patient_name", optional_text(row.patient_name)},
                        {"photos", optional_text(row.photos)},
                        {"updated_at", row.updated_at}});
}

http::Request audit_request(const BackendEndpoint& endpoint, const AuthHeaders& auth, const AuditEvent& event) {
  return with_body("POST", endpoint.backend_url + "/rest/v1/audit_logs", auth, to_json(event));
}

tl::expected<void, std::string> accepted(const http::Response& response) {
  if (response.status >= 200 && response.status < 300) return {};
  // For example, 409 with {"message":"duplicate key"} gives "the backend refused the request (HTTP
  // 409): duplicate key". A 500 with an empty body ends after the closing parenthesis.
  std::string text = "the backend refused the request (HTTP " + std::to_string(response.status) + ")";
  if (auto message = backend_message(response.body); !message.empty()) text += ": " + message;
  return tl::unexpected(std::move(text));
}

tl::expected<http::Response, std::string> send_write(http::Client& client, const http::Request& request) {
  auto response = client.send(request);
  // A transport failure passes through unchanged; only a received response is judged by accepted.
  if (!response) return response;
  if (auto ok = accepted(*response); !ok) return tl::unexpected(ok.error());
  return response;
}

} // namespace kavlor_desktop_lib::commands
