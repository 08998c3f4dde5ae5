// Time texts and the UTF-8 helpers that device files and error texts rely on.

#include <gtest/gtest.h>

#include "clock.hpp"
#include "http.hpp"
#include "text.hpp"

namespace {

using namespace std::chrono;
using kavlor_desktop_lib::clock::time_point;

// Builds a time point from a calendar day plus an offset into it. duration_cast truncates to
// system_clock's tick, so the nanosecond cases below need a clock at least that fine.
time_point at(sys_days day, nanoseconds since_midnight) {
  return time_point(duration_cast<system_clock::duration>(day.time_since_epoch() + since_midnight));
}

// Trailing zeros of the fraction are dropped in groups of three digits only: 120 ms prints ".120",
// not ".12", and 1000 ns prints ".000001". A zero fraction prints no dot at all, and the offset is
// always written "+00:00".
TEST(TimeText, ChoosesTheShortestExactFractionAndANumericOffset) {
  const sys_days day = 2025y / March / 5;
  const auto base = hours(6) + minutes(7) + seconds(8);
  const struct {
    nanoseconds fraction;
    const char* expected;
  } cases[] = {
      {nanoseconds(0), "2025-03-05T06:07:08+00:00"},
      {milliseconds(120), "2025-03-05T06:07:08.120+00:00"},
      {microseconds(123456), "2025-03-05T06:07:08.123456+00:00"},
      {nanoseconds(123456789), "2025-03-05T06:07:08.123456789+00:00"},
      {nanoseconds(1000), "2025-03-05T06:07:08.000001+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kavlor_desktop_lib::clock::rfc3339_utc(at(day, base + c.fraction)), c.expected);
  }
  // Seconds that are zero are still printed as ":00", and a year before 2000 keeps all four
  // digits.
  EXPECT_EQ(kavlor_desktop_lib::clock::rfc3339_utc(at(sys_days(1999y / December / 31), hours(23) + minutes(59))),
            "1999-12-31T23:59:00+00:00");
}

// 1'700'000'000'123'999 µs is 1'700'000'000'123 ms plus 999 µs; the 999 µs are dropped, not
// rounded up. For -1 µs the result is -1 ms, not 0, so times before the epoch round down rather
// than toward zero.
TEST(TimeText, EpochMillisecondsDropTheRemainder) {
  EXPECT_EQ(kavlor_desktop_lib::clock::epoch_millis(time_point(microseconds(1'700'000'000'123'999))),
            1'700'000'000'123);
  EXPECT_EQ(kavlor_desktop_lib::clock::epoch_millis(time_point(microseconds(-1))), -1);
}

// Only the leading and trailing runs go: the double blank inside a name stays, text made only of
// white space becomes empty, and a character that is not white space is kept even when it is
// invisible.
TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"  id\n", "id"},
      {"\t\v\f\r name with  inner blanks \n", "name with  inner blanks"},
      {"\xC2\xA0mac\xE3\x80\x80", "mac"},         // no-break space, ideographic space
      {"\xE2\x80\xA8x\xE2\x80\xA9\xC2\x85", "x"}, // line and paragraph separators, next line
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"}, // zero-width space is not white space
      {" \xC3\xA9 ", "\xC3\xA9"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kavlor_desktop_lib::text::trim_whitespace(c.input), c.expected) << c.input;
  }
}

// Each case also checks that repairing the input always yields valid text, whether or not the
// input was already valid.
TEST(Utf8, ValidatesAndRepairs) {
  const struct {
    std::string input;
    bool valid;
  } cases[] = {
      {"plain", true},         {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"\xC3", false},         {"\xC0\xAF", false},         // truncated, overlong
      {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, // surrogate, past U+10FFFF
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kavlor_desktop_lib::text::is_valid_utf8(c.input), c.valid) << c.input;
    EXPECT_TRUE(kavlor_desktop_lib::text::is_valid_utf8(kavlor_desktop_lib::text::to_valid_utf8(c.input)));
  }
  // One invalid byte between two letters becomes one three-byte sequence, and its neighbours are
  // kept as they are.
  EXPECT_EQ(kavlor_desktop_lib::text::to_valid_utf8("a\xFF"
                                                    "b"),
            "a\xEF\xBF\xBD"
            "b");
}

// Letters, digits, '-' and '.' pass unchanged. Every other byte, including each byte of a
// multibyte character, becomes %XX in upper-case hex, so a value cannot add another query
// parameter through '&' or '='.
TEST(QueryValues, PercentEncodeEverythingButUnreservedCharacters) {
  using kavlor_desktop_lib::http::encode_query_value;
  EXPECT_EQ(encode_query_value("0b7c5d1e-9f2a-4c3b-8d4e-5f6a7b8c9d0e"), "0b7c5d1e-9f2a-4c3b-8d4e-5f6a7b8c9d0e");
  EXPECT_EQ(encode_query_value("x&user_id=eq.other"), "x%26user_id%3Deq.other");
  EXPECT_EQ(encode_query_value("a b#c?d/e%f+g\r\n"), "a%20b%23c%3Fd%2Fe%25f%2Bg%0D%0A");
  EXPECT_EQ(encode_query_value("\xC3\xA9"), "%C3%A9");
}

// Tab and bytes at or above 0x80 are accepted; CR, LF, DEL, other control bytes and an embedded
// NUL are refused.
TEST(HeaderValues, RefuseControlCharactersButTab) {
  using kavlor_desktop_lib::http::is_valid_header_value;
  EXPECT_TRUE(is_valid_header_value("Bearer abc.def\t~"));
  EXPECT_TRUE(is_valid_header_value("caf\xC3\xA9"));
  EXPECT_TRUE(is_valid_header_value(""));
  for (const char* bad : {"a\rb", "a\nb", "a\x7F", "a\x01"})
    EXPECT_FALSE(is_valid_header_value(bad)) << bad;
  // The explicit length 3 keeps the NUL inside the value instead of ending the literal there.
  EXPECT_FALSE(is_valid_header_value(std::string("a\0b", 3)));
}

} // namespace
