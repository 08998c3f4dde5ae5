#pragma once
// The answers of a page's batched bridge calls. A message of calls is held
// until answers are ready; then the oldest held message takes every ready
// answer at once, whichever message their calls came in. A slow call thus
// never holds up the answers of quick ones, and answers that are ready
// together travel in one reply. UI thread only.

#include <deque>
#include <string>

#include <webkit2/webkit2.h>

#include "glib_ptr.hpp"

namespace webview::gtk {

using script_reply_ptr =
    ref_ptr<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref>;

class answer_batch {
public:
  // A message that takes answers; `context` makes the reply's value.
  void hold(g_object_ptr<JSCContext> context, script_reply_ptr reply);
  // One answer as JSON text: [id, ok, value].
  void add(const std::string& answer);
  // Sends the ready answers with the oldest held message, when there are both.
  void send();

private:
  struct held {
    g_object_ptr<JSCContext> context;
    script_reply_ptr reply;
  };
  std::deque<held> held_;
  std::string ready_; // comma-separated answers
};

} // namespace webview::gtk
