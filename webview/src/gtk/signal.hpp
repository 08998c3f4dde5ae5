#pragma once
// Typed signal connection: a callable is connected with a deleter, and the
// handler id is kept so the connection ends with its owner.

#include <memory>
#include <utility>
#include <vector>

#include <glib-object.h>

namespace webview::gtk {

template <class Signature> struct signal_thunk;

// R(Instance*, Args...) — the GObject instance comes first, user data last.
template <class R, class Instance, class... Args> struct signal_thunk<R(Instance*, Args...)> {
  template <class F> static R call(Instance* instance, Args... args, gpointer data) {
    return (*static_cast<F*>(data))(instance, args...);
  }
};

template <class Signature, class F> gulong connect(gpointer instance, const char* signal, F&& callback) {
  using Fn = std::decay_t<F>;
  auto* heap = new Fn(std::forward<F>(callback));
  return g_signal_connect_data(
      instance, signal, G_CALLBACK((&signal_thunk<Signature>::template call<Fn>)), heap,
      [](gpointer data, GClosure*) { delete static_cast<Fn*>(data); }, GConnectFlags(0));
}

// Disconnects every connection it recorded when destroyed, unless the
// instance has gone first (weak pointer).
class connections {
public:
  explicit connections(gpointer instance) : instance_(instance) {
    g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  connections(const connections&) = delete;
  connections& operator=(const connections&) = delete;
  ~connections() {
    if (!instance_) return;
    for (auto id : ids_)
      g_signal_handler_disconnect(instance_, id);
    g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  template <class Signature, class F> void add(const char* signal, F&& callback) {
    ids_.push_back(connect<Signature>(instance_, signal, std::forward<F>(callback)));
  }

private:
  gpointer instance_;
  std::vector<gulong> ids_;
};

} // namespace webview::gtk
