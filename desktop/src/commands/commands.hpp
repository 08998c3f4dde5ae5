#pragma once
// The native commands the front end calls by name, as plain functions over decoded values,
// and the dispatcher that decodes a call and runs the right one.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "commands/backend.hpp"
#include "db.hpp"
#include "state.hpp"
#include "webview/invocation.hpp"

namespace kavlor_desktop_lib::commands {

// A command's answer: one JSON value, or one error text.
using CommandResult = tl::expected<json, std::string>;

// Decodes and runs one of the fourteen commands; false (and the call untouched) for any other
// name. Synchronous commands answer before it returns; asynchronous ones move the call into a
// task and answer when it ends: on webview::network_runtime() for those that call the backend,
// on webview::runtime() for the others.
bool dispatch_command(webview::invocation& call);

// Opens the case store in the application's local data directory: the one the web-view layer
// resolved for `app` when it has one, else the one the environment names.
tl::expected<std::shared_ptr<db::CaseDatabase>, std::string> init_sqlite(const webview::app_handle* app);

// Case store (synchronous).
CommandResult list_cases(db::CaseDatabase& db);
CommandResult get_case(db::CaseDatabase& db, const std::string& case_id);
CommandResult create_case(db::CaseDatabase& db, const std::string& case_id, const std::string& patient_name);
CommandResult update_case(db::CaseDatabase& db, const std::string& case_id, const std::string& patient_name,
                          const std::string& photos);
CommandResult delete_case(db::CaseDatabase& db, const std::string& case_id);

// Session and device registration. `endpoint` is what the caller names; `configured` is the
// backend the application was started with, the only origin a request may go to.
CommandResult store_session(state::AppState& state, const std::string& user_id, const std::string& access_token);
CommandResult register_device_on_launch(state::AppState& state, const webview::app_handle* app,
                                        const std::string& device_name, const BackendEndpoint& endpoint,
                                        const BackendEndpoint& configured);
CommandResult try_restore_device_registration(state::AppState& state, const webview::app_handle* app,
                                              const BackendEndpoint& endpoint, const BackendEndpoint& configured);
CommandResult get_user_devices(state::AppState& state, const BackendEndpoint& endpoint,
                               const BackendEndpoint& configured);
CommandResult remove_device(state::AppState& state, const std::string& device_id, const BackendEndpoint& endpoint,
                            const BackendEndpoint& configured);
CommandResult get_current_device_id(state::AppState& state);
CommandResult device_already_registered(state::AppState& state);
CommandResult get_suggested_device_name();

// Audit events.
CommandResult log_audit_event(state::AppState& state, const BackendEndpoint& endpoint,
                              const BackendEndpoint& configured, const std::string& event_type,
                              const std::string& entity_type, const std::string& entity_id, const json& metadata);

} // namespace kavlor_desktop_lib::commands
