#include "log/RecordTimeText.h"

#include <windows.h>

#include <cstdio>
#include <iterator>

#include "platform/WideText.h"

namespace {

// The user's short date picture with the century kept: a year of one or two
// digits ("yy") takes four. Text in single quotes is literal.
std::wstring CenturyDatePicture(const std::wstring& picture) {
  std::wstring result;
  bool quoted = false;
  for (size_t at = 0; at < picture.size();) {
    if (picture[at] == L'\'') quoted = !quoted;
    if (quoted || picture[at] != L'y') {
      result += picture[at++];
      continue;
    }
    const size_t end = picture.find_first_not_of(L'y', at);
    const size_t run = (end == std::wstring::npos ? picture.size() : end) - at;
    result.append(run < 4 ? 4 : run, L'y');
    at += run;
  }
  return result;
}

std::wstring LocaleText(LCTYPE item) {
  wchar_t text[LOCALE_NAME_MAX_LENGTH * 4] = {};
  const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, text, static_cast<int>(std::size(text)));
  return length > 0 ? std::wstring(text) : std::wstring();
}

}  // namespace

// The date in the user's short date form and the time in the user's time
// form, as the system formats them.
std::string RecordTimeText() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::wstring picture = CenturyDatePicture(LocaleText(LOCALE_SSHORTDATE));
  wchar_t date[128] = {};
  wchar_t time[128] = {};
  if (picture.empty() ||
      GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &now, picture.c_str(), date, static_cast<int>(std::size(date)),
                      nullptr) == 0 ||
      GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &now, nullptr, time, static_cast<int>(std::size(time))) == 0) {
    // Without regional settings to go by: "yyyy-mm-dd hh:nn:ss".
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    return text;
  }
  return WideToGbk(std::wstring(date) + L" " + time);
}
