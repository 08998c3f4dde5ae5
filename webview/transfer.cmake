# The transfer pace on libcurl handles: shared by the HTTP plug-in and the updater.
find_package(CURL REQUIRED)

add_library(webview_transfer STATIC src/core/paced_transfer.cpp)
target_include_directories(webview_transfer PRIVATE src/core)
target_link_libraries(webview_transfer PUBLIC webview_core CURL::libcurl)
