// ruo-unzip's reading of a DOS date and time as local time, against mktime's, in zones whose
// clocks change (times skipped in spring, times met twice in autumn, a half-hour change) and
// with the fields a DOS date can hold out of range (month 15, February 31, hour 31, second 62).
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unzip/archive.hpp"

namespace ruo::app {
namespace {

// Sets TZ for the test's lifetime, and gives back the old one.
class ZoneForTest {
 public:
  explicit ZoneForTest(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneForTest() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ZoneForTest(const ZoneForTest&) = delete;
  ZoneForTest& operator=(const ZoneForTest&) = delete;

 private:
  std::optional<std::string> old_;
};

std::tm fields(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return t;
}

std::int64_t by_mktime(std::tm t) {
  return static_cast<std::int64_t>(std::mktime(&t));
}

// Both answers for every time, in the table's order and then backwards: each answer starts
// from the offset of the one before, so the order reaches both answers of an ambiguous time.
void expect_as_mktime(const std::vector<std::tm>& times) {
  for (int pass = 0; pass < 2; ++pass) {
    // The same last offset for both before the table: a time far from any change.
    const std::tm anchor = fields(2001, 1, 15, 12, 0, 0);
    EXPECT_EQ(local_time_to_seconds(anchor), by_mktime(anchor));
    for (std::size_t i = 0; i < times.size(); ++i) {
      const std::tm& t = times[pass == 0 ? i : times.size() - 1 - i];
      EXPECT_EQ(local_time_to_seconds(t), by_mktime(t))
          << t.tm_year + 1900 << "-" << t.tm_mon + 1 << "-" << t.tm_mday << " " << t.tm_hour << ":"
          << t.tm_min << ":" << t.tm_sec << " (pass " << pass << ")";
    }
  }
}

// The hours around the changes of `year`, minute by minute across each, plus odd fields.
std::vector<std::tm> around_changes(int year, int spring_month, int spring_day, int autumn_month,
                                    int autumn_day) {
  std::vector<std::tm> out;
  for (const auto& [month, day] :
       {std::pair{spring_month, spring_day}, {autumn_month, autumn_day}}) {
    for (int hour = 0; hour < 5; ++hour) {
      for (int minute = 0; minute < 60; minute += 15)
        out.push_back(fields(year, month, day, hour, minute, 0));
      out.push_back(fields(year, month, day, hour, 59, 62));  // past the minute, into the next hour
    }
    // Each way round the change: a skipped or doubled time after one on either side of it.
    for (const int hour : {0, 4, 2, 1, 2, 3, 2})
      out.push_back(fields(year, month, day, hour, 30, 0));
  }
  for (const std::tm& odd :
       {fields(year, 15, 31, 31, 63, 62), fields(year, 2, 31, 0, 0, 0), fields(year, 1, 1, 0, 0, 0),
        fields(1980, 1, 1, 0, 0, 0), fields(2107, 12, 31, 23, 59, 58)}) {
    out.push_back(odd);
  }
  return out;
}

TEST(UnzipLocalTime, CentralEuropeGivesMktimesAnswersAcrossBothChanges) {
  const ZoneForTest zone("CET-1CEST,M3.5.0,M10.5.0/3");
  expect_as_mktime(around_changes(2021, 3, 28, 10, 31));
}

TEST(UnzipLocalTime, NewYorkGivesMktimesAnswersAcrossBothChanges) {
  const ZoneForTest zone("EST5EDT,M3.2.0,M11.1.0");
  expect_as_mktime(around_changes(2024, 3, 10, 11, 3));
}

TEST(UnzipLocalTime, AHalfHourChangeSouthOfTheEquatorGivesMktimesAnswers) {
  // Clocks half an hour forward in October, back in April.
  const ZoneForTest zone("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0");
  expect_as_mktime(around_changes(2023, 10, 1, 4, 2));
}

TEST(UnzipLocalTime, UtcIsTheFieldsAsTheyAre) {
  const ZoneForTest zone("UTC0");
  EXPECT_EQ(local_time_to_seconds(fields(1980, 1, 1, 0, 0, 0)), 315'532'800);
  EXPECT_EQ(local_time_to_seconds(fields(2000, 2, 29, 12, 0, 0)), 951'825'600);
  expect_as_mktime(around_changes(2020, 3, 29, 10, 25));
}

}  // namespace
}  // namespace ruo::app
