#pragma once
// The answers of a page's batched bridge calls. A message of calls is held
// until answers are ready; then the oldest held message takes every ready
// answer at once, whichever message their calls came in. A slow call thus
// never holds up the answers of quick ones, and answers that are ready
// together travel in one reply. UI thread only.
//
// Answers travel as the reply's text (its error message), so the host makes
// no JavaScript value: WebKit wants a reply's value made in a context of its
// own, which it lets go on its own time and which the host cannot reach
// when an answer is ready. A value made in any other context corrupts the
// engine's string tables, and the process crashes when WebKit next drops
// its context. The page side reads the text (bridge script in window.cpp).

#include <deque>
#include <string>

#include <webkit2/webkit2.h>

#include "glib_ptr.hpp"

namespace webview::gtk {

using script_reply_ptr =
    ref_ptr<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref>;

// Answers `reply` with `text`, which the page receives as the reply's error message.
void send_reply_text(WebKitScriptMessageReply* reply, const std::string& text);

class answer_batch {
public:
  // A message that takes answers.
  void hold(script_reply_ptr reply);
  // One answer as JSON text: [id, ok, value].
  void add(const std::string& answer);
  // Sends the ready answers with the oldest held message, when there are both.
  void send();

private:
  std::deque<script_reply_ptr> held_;
  std::string ready_; // comma-separated answers
};

} // namespace webview::gtk
