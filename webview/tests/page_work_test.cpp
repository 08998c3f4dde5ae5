// A page's work and holdings: the page's end cancels the one and releases the
// other, and the wait for its work ends when the work has, or at its bound.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "webview/page_work.hpp"

namespace {

using namespace std::chrono_literals;

TEST(PageWork, TheWaitForWorkThatNeverEndsStopsAtItsBound) {
  auto page = std::make_shared<webview::page_work>(50ms);
  std::atomic<int> cancelled{0};
  auto stuck = page->begin([&] { ++cancelled; }); // cancelled, yet never finishes
  ASSERT_TRUE(stuck);
  page->end();
  EXPECT_EQ(cancelled, 1);
  std::promise<std::thread::id> idle;
  auto answered = idle.get_future();
  page->when_idle([&] { idle.set_value(std::this_thread::get_id()); });
  // Generous: the bound is 50 ms.
  ASSERT_EQ(answered.wait_for(60s), std::future_status::ready);
  EXPECT_NE(answered.get(), std::this_thread::get_id());
  // The abandoned work ends later without a second answer.
  page->finish(*stuck);
  EXPECT_FALSE(page->begin([] {}));
}

TEST(PageWork, TheWaitEndsOnceWithTheLastWork) {
  auto page = std::make_shared<webview::page_work>(60s);
  auto first = page->begin([] {});
  auto second = page->begin([] {});
  ASSERT_TRUE(first && second);
  page->end();
  int answers = 0;
  page->when_idle([&] { ++answers; });
  page->finish(*first);
  EXPECT_EQ(answers, 0);
  page->finish(*second);
  EXPECT_EQ(answers, 1);
  page->when_idle([&] { ++answers; }); // nothing runs: at once
  EXPECT_EQ(answers, 2);
}

TEST(PageWork, HoldingsAreReleasedWithThePageUnlessForgotten) {
  auto page = std::make_shared<webview::page_work>();
  std::vector<int> released;
  auto kept = page->hold([&] { released.push_back(1); });
  auto forgotten = page->hold([&] { released.push_back(2); });
  ASSERT_TRUE(kept && forgotten);
  page->forget(*forgotten);
  int answers = 0;
  page->end();
  page->when_idle([&] { ++answers; }); // holdings are not waited for
  EXPECT_EQ(released, std::vector<int>{1});
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(page->hold([] {}));
}

TEST(PageWork, ATaskFinishesItsWorkWhenItGoes) {
  auto page = std::make_shared<webview::page_work>(60s);
  int answers = 0;
  {
    auto task = webview::begin_page_task(page, [] {});
    ASSERT_TRUE(task);
    page->when_idle([&] { ++answers; });
    EXPECT_EQ(answers, 0);
    auto moved = std::move(*task);
    EXPECT_EQ(answers, 0);
  }
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(webview::begin_page_task(nullptr, [] {})); // outside a window: nothing to register
  page->end();
  EXPECT_FALSE(webview::begin_page_task(page, [] {}));
}

} // namespace
