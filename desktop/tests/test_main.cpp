#include <gtest/gtest.h>

#include <cstdlib>

#include "http.hpp"

int main(int argc, char** argv) {
  // The tests talk to servers on 127.0.0.1 only; a proxy from the environment must not intervene.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
  kavlor_desktop_lib::http::global_init();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
