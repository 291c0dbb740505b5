// The texts come from the user's regional settings, as the system's own time
// and date formatting writes them in the ANSI code page.
#include "localetext.h"

#include <windows.h>

namespace {

SYSTEMTIME SystemTimeOf(const std::tm& local) {
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(local.tm_year + 1900);
    time.wMonth = static_cast<WORD>(local.tm_mon + 1);
    time.wDayOfWeek = static_cast<WORD>(local.tm_wday);
    time.wDay = static_cast<WORD>(local.tm_mday);
    time.wHour = static_cast<WORD>(local.tm_hour);
    time.wMinute = static_cast<WORD>(local.tm_min);
    time.wSecond = static_cast<WORD>(local.tm_sec);
    return time;
}

// On a system whose ANSI code page is not 1250 the text goes through UTF-16.
std::string Cp1250FromAnsi(const char* text) {
    if (GetACP() == 1250)
        return text;
    wchar_t wide[256];
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 256);
    if (wideLength <= 0)
        return {};
    char narrow[512];
    const int length =
        WideCharToMultiByte(1250, 0, wide, wideLength, narrow, sizeof narrow, "?", nullptr);
    return length > 0 ? std::string(narrow) : std::string();
}

} // namespace

std::string LocaleTimeText(const std::tm& local) {
    const SYSTEMTIME time = SystemTimeOf(local);
    char text[128];
    if (GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &time, nullptr, text, sizeof text) == 0)
        return {};
    return Cp1250FromAnsi(text);
}

std::string LocaleDateText(const std::tm& local) {
    const SYSTEMTIME time = SystemTimeOf(local);
    char text[128];
    if (GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, text, sizeof text) == 0)
        return {};
    return Cp1250FromAnsi(text);
}
