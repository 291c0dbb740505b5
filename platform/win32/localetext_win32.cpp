// SPDX-License-Identifier: GPL-3.0-or-later
// The texts come from the user's regional settings, as the system formats
// them, in UTF-16, turned into UTF-8 whatever the system's ANSI code page is.
#include "platform/localetext.h"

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

// wide holds length characters and its terminating zero.
std::string Utf8(const wchar_t* wide, int length) {
    if (length <= 1)
        return {};
    char narrow[512];
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide, length - 1, narrow, sizeof narrow, nullptr, nullptr);
    return size > 0 ? std::string(narrow, static_cast<std::size_t>(size)) : std::string();
}

} // namespace

std::string LocaleTimeText(const std::tm& local) {
    const SYSTEMTIME time = SystemTimeOf(local);
    wchar_t text[128];
    const int length = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &time, nullptr, text, 128);
    return Utf8(text, length);
}

std::string LocaleDateText(const std::tm& local) {
    const SYSTEMTIME time = SystemTimeOf(local);
    wchar_t text[128];
    const int length = GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr,
                                       text, 128, nullptr);
    return Utf8(text, length);
}
