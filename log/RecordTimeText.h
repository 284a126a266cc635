// The date and time that opens a record of the daily error file: now, in
// the machine's own form (the locale's date, a blank, the locale's time),
// never without the century, as GBK. RecordTimeText_posix.cpp reads the
// environment's LC_TIME, RecordTimeText_win32.cpp the user's regional
// settings. Any thread.
#pragma once

#include <string>

std::string RecordTimeText();
