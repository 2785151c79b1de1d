// A time zone set for the test process while the object lives, and times
// given as UTC calendar dates.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace HvaTest {

class CFixedTimeZone {
public:
    // zone: a POSIX TZ text such as "HVA-3" (three hours east of UTC).
    explicit CFixedTimeZone(const char* zone)
    {
        if (const char* previous = std::getenv("TZ")) {
            m_hadPrevious = true;
            m_previous = previous;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~CFixedTimeZone()
    {
        if (m_hadPrevious)
            setenv("TZ", m_previous.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    CFixedTimeZone(const CFixedTimeZone&) = delete;
    CFixedTimeZone& operator=(const CFixedTimeZone&) = delete;

private:
    bool m_hadPrevious = false;
    std::string m_previous;
};

// Seconds since 1970 of a UTC date and time (month 1 to 12).
inline std::time_t UtcSeconds(int year, int month, int day, int hour, int minute, int second)
{
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    date.tm_min = minute;
    date.tm_sec = second;
    return timegm(&date);
}

} // namespace HvaTest
