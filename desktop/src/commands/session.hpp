#pragma once
// The signed-in session as the native requests use it: copied out of AppState field by field.

#include <string>

#include "state.hpp"

namespace kavlor_desktop_lib::commands {

struct Session {
  std::string user_id;
  std::string access_token;
};

// Copies `session_user_id`, then `session_access_token`, one hold each.
inline Session copy_session(state::AppState& state) {
  Session session;
  session.user_id = state.session_user_id.get();
  session.access_token = state.session_access_token.get();
  return session;
}

} // namespace kavlor_desktop_lib::commands
