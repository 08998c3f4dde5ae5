#include "answer_batch.hpp"

#include <utility>

namespace webview::gtk {

// JSON escapes every NUL, so the text ends at its terminator.
void send_reply_text(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

void answer_batch::hold(script_reply_ptr reply) {
  held_.push_back(std::move(reply));
}

void answer_batch::add(const std::string& answer) {
  ready_ += ready_.empty() ? '[' : ',';
  ready_ += answer;
}

// The page parses the text itself: one string crosses to it, no object tree.
// The buffer is kept for the next answers: large ones are costly to map anew.
void answer_batch::send() {
  if (held_.empty() || ready_.empty()) return;
  auto next = std::move(held_.front());
  held_.pop_front();
  ready_ += ']';
  send_reply_text(next.get(), ready_);
  ready_.clear();
}

} // namespace webview::gtk
