#pragma once
// The result of every fallible step of the layer and its application: a value,
// or an error text in words.

#include <string>

#include <tl/expected.hpp>

namespace webview {

template <class T> using result = tl::expected<T, std::string>;

} // namespace webview
