/*
 * Two native commands over the signed-in session. The first stores the user id and access token in
 * AppState. The second reads them back and posts one audit event to the backend under that
 * session.
 */
#include "commands/session.hpp"
#include "commands/commands.hpp"

namespace kavlor_desktop_lib::commands {

CommandResult store_session(state::AppState& state, const std::string& user_id, const std::string& access_token) {
  // The id and the token are set one after the other, each in its own call.
  state.session_user_id.set(user_id);
  state.session_access_token.set(access_token);
  // A JSON null is the command's answer on success.
  return json(nullptr);
}

CommandResult log_audit_event(state::AppState& state, const BackendEndpoint& endpoint,
                              const BackendEndpoint& configured, const std::string& event_type,
                              const std::string& entity_type, const std::string& entity_id, const json& metadata) {
  // The session is read once, so the auth headers and the event's user id both come from this
  // copy.
  const Session session = copy_session(state);
  // The client is built from `configured`, while the request itself takes its URL data and anon
  // key from `endpoint`. Any failure in building, authorising or sending is passed back unchanged.
  auto client = command_client(configured);
  if (!client) return tl::unexpected(client.error());
  auto auth = auth_headers(session.access_token, endpoint.anon_key);
  if (!auth) return tl::unexpected(auth.error());
  const AuditEvent event{session.user_id, event_type, entity_type, entity_id, metadata};
  auto sent = send_write(*client, audit_request(endpoint, *auth, event));
  if (!sent) return tl::unexpected(sent.error());
  return json(nullptr);
}

} // namespace kavlor_desktop_lib::commands
