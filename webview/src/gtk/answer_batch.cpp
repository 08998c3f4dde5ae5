#include "answer_batch.hpp"

#include <utility>

namespace webview::gtk {

void answer_batch::hold(g_object_ptr<JSCContext> context, script_reply_ptr reply) {
  held_.push_back({std::move(context), std::move(reply)});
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
  // The string is copied out of the bytes at once.
  const auto text = g_bytes_ptr::adopt(g_bytes_new_static(ready_.data(), ready_.size()));
  const auto value = g_object_ptr<JSCValue>::adopt(jsc_value_new_string_from_bytes(next.context.get(), text.get()));
  ready_.clear();
  webkit_script_message_reply_return_value(next.reply.get(), value.get());
}

} // namespace webview::gtk
