#pragma once
// The one place that owns GLib and GObject lifetimes: a move-only handle for
// single-owner resources and a reference-counted pointer for GObjects and
// boxed types. Transfer-none pointers are adopted explicitly with `ref_ptr::ref`.

#include <utility>

#include <glib-object.h>

namespace webview::gtk {

template <class T, auto Release> class handle {
public:
  handle() = default;
  explicit handle(T* p) : p_(p) {}
  handle(handle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  handle& operator=(handle&& o) noexcept {
    if (this != &o) reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  ~handle() { reset(); }

  void reset(T* p = nullptr) {
    if (p_) Release(p_);
    p_ = p;
  }
  [[nodiscard]] T* get() const { return p_; }
  [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }
  T** out() {
    reset();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }

private:
  T* p_ = nullptr;
};

template <class T, auto Ref, auto Unref> class ref_ptr {
public:
  ref_ptr() = default;
  // Takes over a reference the caller owns (transfer full).
  static ref_ptr adopt(T* p) { return ref_ptr(p); }
  // Takes a new reference to a borrowed pointer (transfer none).
  static ref_ptr ref(T* p) {
    if (p) Ref(p);
    return ref_ptr(p);
  }
  ref_ptr(const ref_ptr& o) : p_(o.p_) {
    if (p_) Ref(p_);
  }
  ref_ptr(ref_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ref_ptr& operator=(ref_ptr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ref_ptr() {
    if (p_) Unref(p_);
  }
  [[nodiscard]] T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

private:
  explicit ref_ptr(T* p) : p_(p) {}
  T* p_ = nullptr;
};

template <class T> void object_ref(T* p) {
  g_object_ref(p);
}
template <class T> void object_unref(T* p) {
  g_object_unref(p);
}
template <class T> using g_object_ptr = ref_ptr<T, object_ref<T>, object_unref<T>>;

inline void free_string(char* s) {
  g_free(s);
}
using g_str_ptr = handle<char, free_string>;
using g_error_ptr = handle<GError, g_error_free>;
using g_bytes_ptr = ref_ptr<GBytes, g_bytes_ref, g_bytes_unref>;

} // namespace webview::gtk
