/*
 * Registers this computer as a device row of the signed-in user on the backend, lists and deletes
 * those rows, and answers from the registration kept in AppState. Each network command copies the
 * session first, then builds a client limited to the configured origin and auth headers from the
 * session token and the caller's public key, and sends one request. Registration reads or creates
 * the device id in the local data directory. It records the id and name in AppState only after the
 * backend accepted the upsert.
 */
#include "commands/commands.hpp"
#include "commands/session.hpp"
#include "device.hpp"
#include "paths.hpp"

namespace kavlor_desktop_lib::commands {
namespace {

// Registers this computer's row (upsert) under the session's user.
tl::expected<void, std::string> upsert_device(const Session& session, const BackendEndpoint& endpoint,
                                              const BackendEndpoint& configured, const std::string& device_id,
                                              const std::string& device_name) {
  auto client = command_client(configured);
  if (!client) return tl::unexpected(client.error());
  auto auth = auth_headers(session.access_token, endpoint.anon_key);
  if (!auth) return tl::unexpected(auth.error());
  // last_sync is stamped at send time, so every registration or restore refreshes it.
  const DeviceRow row{session.user_id, device_id, device_name, clock::rfc3339_utc(std::chrono::system_clock::now())};
  auto sent = send_write(*client, upsert_device_request(endpoint, *auth, row));
  if (!sent) return tl::unexpected(sent.error());
  return {};
}

void record_registration(state::AppState& state, const std::string& device_id, const std::string& device_name) {
  state.registered_device_id.set(device_id);
  state.registered_device_name.set(device_name);
}

} // namespace

CommandResult register_device_on_launch(state::AppState& state, const webview::app_handle* app,
                                        const std::string& device_name, const BackendEndpoint& endpoint,
                                        const BackendEndpoint& configured) {
  const Session session = copy_session(state);
  auto directory = paths::local_data_dir(app);
  if (!directory) return tl::unexpected(directory.error());
  auto device_id = device::get_or_create_device_id(*directory);
  if (!device_id) return tl::unexpected(device_id.error());
  if (auto registered = upsert_device(session, endpoint, configured, *device_id, device_name); !registered) {
    return tl::unexpected(registered.error());
  }
  (void)device::save_device_name(*directory, device_name); // a name that cannot be saved is not reported
  record_registration(state, *device_id, device_name);
  return json(true);
}

CommandResult try_restore_device_registration(state::AppState& state, const webview::app_handle* app,
                                              const BackendEndpoint& endpoint, const BackendEndpoint& configured) {
  auto directory = paths::local_data_dir(app);
  if (!directory) return tl::unexpected(directory.error());
  const auto saved_name = device::load_device_name(*directory);
  // Without a saved name there is nothing to restore: this answers false with no request sent and
  // no device id created.
  if (!saved_name) return json(false);
  const Session session = copy_session(state);
  auto device_id = device::get_or_create_device_id(*directory);
  if (!device_id) return tl::unexpected(device_id.error());
  if (auto registered = upsert_device(session, endpoint, configured, *device_id, *saved_name); !registered) {
    return tl::unexpected(registered.error());
  }
  record_registration(state, *device_id, *saved_name);
  return json(true);
}

CommandResult get_user_devices(state::AppState& state, const BackendEndpoint& endpoint,
                               const BackendEndpoint& configured) {
  const Session session = copy_session(state);
  auto client = command_client(configured);
  if (!client) return tl::unexpected(client.error());
  auto auth = auth_headers(session.access_token, endpoint.anon_key);
  if (!auth) return tl::unexpected(auth.error());
  // Sent with send, not send_write, so the status is not checked. An error answer such as a JSON
  // object ends in the decoding error below.
  auto response = client->send(list_devices_request(endpoint, *auth, session.user_id));
  if (!response) return tl::unexpected(response.error());
  json rows = json::parse(response->body, nullptr, false);
  if (!rows.is_array()) return tl::unexpected(std::string("error decoding response body"));
  return rows;
}

CommandResult remove_device(state::AppState& state, const std::string& device_id, const BackendEndpoint& endpoint,
                            const BackendEndpoint& configured) {
  const Session session = copy_session(state);
  auto client = command_client(configured);
  if (!client) return tl::unexpected(client.error());
  auto auth = auth_headers(session.access_token, endpoint.anon_key);
  if (!auth) return tl::unexpected(auth.error());
  // The deviceId argument is matched against the row's id column, not device_id. The user_id
  // filter limits the delete to the session user's rows.
  auto sent = send_write(*client, delete_device_request(endpoint, *auth, session.user_id, device_id));
  if (!sent) return tl::unexpected(sent.error());
  return json(nullptr);
}

CommandResult get_current_device_id(state::AppState& state) {
  // Answers whatever id record_registration last stored.
  return json(state.registered_device_id.get());
}

CommandResult device_already_registered(state::AppState& state) {
  return json(!state.registered_device_id.get().empty());
}

CommandResult get_suggested_device_name() {
  return json(device::get_device_name_suggestion());
}

} // namespace kavlor_desktop_lib::commands
