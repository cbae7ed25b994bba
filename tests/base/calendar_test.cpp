#include "base/calendar.h"

#include <gtest/gtest.h>

namespace ds {
namespace {

TEST(Calendar, DayNumbersAndDatesAgreeEverywhere) {
  for (int32_t n = 1; n < 3700000; n += (n < 800000 ? 1 : 97)) {
    const CivilDate date = DateFromDayNumber(n);
    ASSERT_EQ(DayNumberFromDate(date.year, date.month, date.day), n) << n;
    ASSERT_GE(date.month, 1u);
    ASSERT_GE(date.day, 1u);
  }
}

// Fixed points of the calendar, and the edges the packet and expression code
// rely on: day 0, the leap rules of centuries, and months beyond the year.
TEST(Calendar, KnownDays) {
  struct Case {
    int64_t dayNumber;
    int32_t year;
    uint32_t month, day;
  } cases[] = {
      {0, 0, 0, 0},          {1, 1, 1, 1},         {693594, 1899, 12, 30}, {730120, 2000, 1, 1},
      {730179, 2000, 2, 29}, {693655, 1900, 3, 1}, {-5, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const CivilDate date = DateFromDayNumber(c.dayNumber);
    EXPECT_EQ(date.year, c.year) << c.dayNumber;
    EXPECT_EQ(date.month, c.month) << c.dayNumber;
    EXPECT_EQ(date.day, c.day) << c.dayNumber;
  }
  EXPECT_EQ(DaysInMonth(1900, 2), 28u);
  EXPECT_EQ(DaysInMonth(2000, 2), 29u);
  // A month past December counts the whole year and reads no further.
  EXPECT_EQ(DayNumberFromDate(2023, 13, 1), DayNumberFromDate(2023, 12, 32));
  EXPECT_EQ(DayNumberFromDate(2023, 200, 1), DayNumberFromDate(2024, 1, 1));
}

}  // namespace
}  // namespace ds
