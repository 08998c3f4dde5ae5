#pragma once
// What every native request to the hosted backend shares: the endpoint pair, the
// authentication headers, compact JSON bodies with sorted keys, percent-encoded query values,
// and the requests themselves, built in one place.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "clock.hpp"
#include "http.hpp"

namespace kavlor_desktop_lib::commands {

using json = nlohmann::json;

inline constexpr std::string_view platform_name = "macos";

struct BackendEndpoint {
  std::string backend_url; // scheme and host; request paths are appended directly
  std::string anon_key;
};

using AuthHeaders = std::vector<http::Header>;

// "Authorization: Bearer <token>" then "apikey: <key>"; refuses a value with a byte that
// cannot stand in a header (control characters other than tab), before anything is sent.
tl::expected<AuthHeaders, std::string> auth_headers(std::string_view access_token, std::string_view anon_key);

// A fresh client for one native command: its request may go only to the origin of `configured`
// (the backend the application was started with), so the session token reaches no other host,
// and a backend that does not answer fails it after a bounded wait.
tl::expected<http::Client, std::string> command_client(const BackendEndpoint& configured);

// Compact JSON; object keys come out in ascending byte order at every depth.
std::string json_body(const json& value);

struct DeviceRow {
  std::string user_id;
  std::string device_id;
  std::string device_name;
  std::string last_sync; // RFC 3339, UTC
};

struct AuditEvent {
  std::string surgeon_id;
  std::string event_type;
  std::string entity_type;
  std::string entity_id;
  json metadata;
};

struct UnsyncedCase {
  std::string id;
  std::optional<std::string> patient_name;
  std::optional<std::string> photos;
  std::int64_t updated_at = 0;
};

json to_json(const DeviceRow& row);
json to_json(const AuditEvent& event);

// The native requests, each with the authentication headers first.
http::Request upsert_device_request(const BackendEndpoint& endpoint, const AuthHeaders& auth, const DeviceRow& row);
http::Request list_devices_request(const BackendEndpoint& endpoint, const AuthHeaders& auth, std::string_view user_id);
http::Request delete_device_request(const BackendEndpoint& endpoint, const AuthHeaders& auth, std::string_view user_id,
                                    std::string_view row_id);
http::Request stamp_device_request(const BackendEndpoint& endpoint, const AuthHeaders& auth, std::string_view user_id,
                                   std::string_view device_id, clock::time_point now);
http::Request push_case_request(const BackendEndpoint& endpoint, const AuthHeaders& auth, const UnsyncedCase& row);
http::Request audit_request(const BackendEndpoint& endpoint, const AuthHeaders& auth, const AuditEvent& event);

// A write counts as done only when the backend accepted it (2xx). Otherwise the error text
// names the status and carries the backend's own message when it sent one.
tl::expected<void, std::string> accepted(const http::Response& response);

// Sends `request` and answers the response only when it was accepted.
tl::expected<http::Response, std::string> send_write(http::Client& client, const http::Request& request);

} // namespace kavlor_desktop_lib::commands
