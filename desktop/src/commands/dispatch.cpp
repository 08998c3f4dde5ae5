/*
 * Maps a command name from the web view to a runner that decodes its parameters, calls the
 * matching function and answers the call. dispatch_command looks the name up in command_table:
 * synchronous entries run at once, and the others are posted with the call moved into the task.
 * Each runner builds an ArgumentDecoder and reads injected values, then named arguments. decoded
 * rejects on the first decoding failure; otherwise the result goes to answer. run_guarded wraps
 * every runner so an exception becomes a rejection.
 */
#include <asio/post.hpp>

#include <array>
#include <exception>

#include "commands/arguments.hpp"
#include "commands/commands.hpp"
#include "text.hpp"
#include "webview/runtime.hpp"

namespace kavlor_desktop_lib::commands {
namespace {

void answer(webview::invocation& call, const CommandResult& result) {
  if (result) {
    call.reply.resolve(*result);
  } else {
    // Error texts are made valid UTF-8 before they are wrapped in JSON.
    call.reply.reject(json(text::to_valid_utf8(result.error())));
  }
}

// Each runner decodes the parameters in table order (injected ones first); the decoder stops
// at the first failure, which is answered here, and the body runs only when all decoded.
bool decoded(const ArgumentDecoder& args, webview::invocation& call) {
  // Rejects once with the first failure; on false the runner must return without answering again.
  if (args.failed()) call.reply.reject(json(args.error()));
  return !args.failed();
}

// Reads supabaseUrl, then anonKey. If an earlier argument failed, both come back empty and only
// that first failure is reported.
BackendEndpoint endpoint(ArgumentDecoder& args) {
  BackendEndpoint value;
  value.backend_url = args.text("supabaseUrl");
  value.anon_key = args.text("anonKey");
  return value;
}

void run_list_cases(webview::invocation& call) {
  ArgumentDecoder args(call);
  auto db = args.db();
  if (!decoded(args, call)) return;
  answer(call, list_cases(*db));
}

void run_get_case(webview::invocation& call) {
  ArgumentDecoder args(call);
  auto db = args.db();
  auto case_id = args.text("caseId");
  if (!decoded(args, call)) return;
  answer(call, get_case(*db, case_id));
}

void run_create_case(webview::invocation& call) {
  ArgumentDecoder args(call);
  auto db = args.db();
  auto case_id = args.text("caseId");
  auto patient_name = args.text("patientName");
  if (!decoded(args, call)) return;
  answer(call, create_case(*db, case_id, patient_name));
}

void run_update_case(webview::invocation& call) {
  ArgumentDecoder args(call);
  auto db = args.db();
  auto case_id = args.text("caseId");
  auto patient_name = args.text("patientName");
  auto photos = args.text("photos");
  if (!decoded(args, call)) return;
  answer(call, update_case(*db, case_id, patient_name, photos));
}

void run_delete_case(webview::invocation& call) {
  ArgumentDecoder args(call);
  auto db = args.db();
  auto case_id = args.text("caseId");
  if (!decoded(args, call)) return;
  answer(call, delete_case(*db, case_id));
}

void run_get_current_device_id(webview::invocation& call) {
  ArgumentDecoder args(call);
  auto state = args.state();
  if (!decoded(args, call)) return;
  answer(call, get_current_device_id(*state));
}

void run_device_already_registered(webview::invocation& call) {
  ArgumentDecoder args(call);
  auto state = args.state();
  if (!decoded(args, call)) return;
  answer(call, device_already_registered(*state));
}

void run_get_suggested_device_name(webview::invocation& call) {
  // No parameters and no injected values, so no decoder is built.
  answer(call, get_suggested_device_name());
}

void run_store_session(webview::invocation& call) {
  ArgumentDecoder args(call);
  auto state = args.state();
  auto user_id = args.text("userId");
  auto access_token = args.text("accessToken");
  if (!decoded(args, call)) return;
  answer(call, store_session(*state, user_id, access_token));
}

void run_register_device_on_launch(webview::invocation& call) {
  ArgumentDecoder args(call);
  auto state = args.state();
  auto configured = args.backend();
  const auto* app = args.app_handle();
  auto device_name = args.text("deviceName");
  // Decoding order decides which failure is reported: with both deviceName and anonKey missing,
  // the rejection is about deviceName.
  auto backend = endpoint(args);
  if (!decoded(args, call)) return;
  answer(call, register_device_on_launch(*state, app, device_name, backend, *configured));
}

void run_try_restore_device_registration(webview::invocation& call) {
  ArgumentDecoder args(call);
  auto state = args.state();
  auto configured = args.backend();
  const auto* app = args.app_handle();
  auto backend = endpoint(args);
  if (!decoded(args, call)) return;
  answer(call, try_restore_device_registration(*state, app, backend, *configured));
}

void run_get_user_devices(webview::invocation& call) {
  ArgumentDecoder args(call);
  auto state = args.state();
  auto configured = args.backend();
  auto backend = endpoint(args);
  if (!decoded(args, call)) return;
  answer(call, get_user_devices(*state, backend, *configured));
}

void run_remove_device(webview::invocation& call) {
  ArgumentDecoder args(call);
  auto state = args.state();
  auto configured = args.backend();
  auto device_id = args.text("deviceId");
  auto backend = endpoint(args);
  if (!decoded(args, call)) return;
  answer(call, remove_device(*state, device_id, backend, *configured));
}

void run_log_audit_event(webview::invocation& call) {
  ArgumentDecoder args(call);
  auto state = args.state();
  auto configured = args.backend();
  auto backend = endpoint(args);
  auto event_type = args.text("eventType");
  auto entity_type = args.text("entityType");
  auto entity_id = args.text("entityId");
  auto metadata = args.any("metadata");
  if (!decoded(args, call)) return;
  answer(call, log_audit_event(*state, backend, *configured, event_type, entity_type, entity_id, metadata));
}

// Asynchronous commands that call the backend wait on the network pool, the others on the local one.
enum class runs { synchronously, asynchronously, on_network };

struct command_entry {
  std::string_view name;
  runs mode;
  void (*run)(webview::invocation&);
};

// A new command needs an entry here and a larger size. Its mode picks the thread: the caller's for
// synchronously, webview::runtime() for asynchronously, and webview::network_runtime() for
// on_network.
constexpr std::array<command_entry, 14> command_table{{
    {"list_cases", runs::synchronously, run_list_cases},
    {"get_case", runs::synchronously, run_get_case},
    {"create_case", runs::synchronously, run_create_case},
    {"update_case", runs::synchronously, run_update_case},
    {"delete_case", runs::synchronously, run_delete_case},
    {"get_current_device_id", runs::synchronously, run_get_current_device_id},
    {"device_already_registered", runs::synchronously, run_device_already_registered},
    {"get_suggested_device_name", runs::synchronously, run_get_suggested_device_name},
    {"store_session", runs::asynchronously, run_store_session},
    {"register_device_on_launch", runs::on_network, run_register_device_on_launch},
    {"try_restore_device_registration", runs::on_network, run_try_restore_device_registration},
    {"get_user_devices", runs::on_network, run_get_user_devices},
    {"remove_device", runs::on_network, run_remove_device},
    {"log_audit_event", runs::on_network, run_log_audit_event},
}};

// Nothing thrown inside a command leaves it: the call is rejected with the text instead.
void run_guarded(void (*run)(webview::invocation&), webview::invocation& call) noexcept {
  // noexcept plus the catch-all keeps any exception from leaving a posted task or the synchronous
  // path.
  try {
    run(call);
  } catch (const std::exception& error) {
    // used() prevents a second answer when the runner already resolved or rejected before it
    // threw.
    if (!call.reply.used()) call.reply.reject(json(text::to_valid_utf8(error.what())));
  } catch (...) {
    if (!call.reply.used()) call.reply.reject(json("command failed"));
  }
}

} // namespace

bool dispatch_command(webview::invocation& call) {
  const command_entry* entry = nullptr;
  // A linear scan over all entries; with distinct names, at most one matches.
  for (const auto& candidate : command_table) {
    if (candidate.name == call.command) entry = &candidate;
  }
  if (!entry) return false;
  if (entry->mode == runs::synchronously) {
    run_guarded(entry->run, call);
    return true;
  }
  auto& pool = entry->mode == runs::on_network ? webview::network_runtime() : webview::runtime();
  // The call is moved into the task, so the caller's invocation must not be used after this
  // returns true. mutable lets run_guarded take the moved copy by non-const reference.
  asio::post(pool, [run = entry->run, task = std::move(call)]() mutable { run_guarded(run, task); });
  return true;
}

} // namespace kavlor_desktop_lib::commands
