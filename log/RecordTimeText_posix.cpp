#include "log/RecordTimeText.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <ctime>

#include "platform/GbkText.h"
#include "platform/TextHelpers.h"

namespace {

// The locale's date format with the century kept: "%y" and "%D" (whose year
// has two digits) take the four-digit year.
std::string CenturyDateFormat(std::string format) {
  for (size_t at = 0; (at = format.find('%', at)) != std::string::npos && at + 1 < format.size(); at += 2) {
    if (format[at + 1] == 'y') {
      format[at + 1] = 'Y';
    } else if (format[at + 1] == 'D') {
      format.replace(at, 2, "%m/%d/%Y");
      at += 6;
    }
  }
  return format;
}

}  // namespace

// The C and POSIX locales name no form of their own (theirs is the
// two-digit US one), so those records read "yyyy-mm-dd hh:nn:ss". The file
// is GBK, so a UTF-8 locale's names of months or of the half of the day are
// converted.
std::string RecordTimeText() {
  locale_t locale = newlocale(LC_TIME_MASK, "", locale_t{});
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[128];
  size_t length = 0;
  const std::string name = locale == locale_t{} ? "C" : nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), locale);
  if (name == "C" || name == "POSIX" || StartsText(name, "C.")) {
    length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  } else {
    const std::string format = CenturyDateFormat(nl_langinfo_l(D_FMT, locale)) + " %X";
    length = strftime_l(text, sizeof text, format.c_str(), &local, locale);
  }
  if (locale != locale_t{}) freelocale(locale);
  std::string result(text, length);
  bool ascii = std::all_of(result.begin(), result.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii || !IsUtf8(result) ? result : Utf8ToGbk(result);
}
