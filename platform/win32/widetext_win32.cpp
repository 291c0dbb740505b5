// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win32/widetext.h"

#include <windows.h>

#include <cwchar>

namespace Platform {

// Both directions ask the system twice: a call without a buffer returns the length needed, then a
// second fills a string of exactly that size.
std::wstring Wide(const std::string& text) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string Narrow(const wchar_t* text, std::size_t length) {
    // The system call takes a length of 0 for a failure, so an empty text is answered here.
    if (length == 0)
        return {};
    // With an explicit length, zeros inside the text are converted too and no terminator is added
    // to the result.
    const int units = static_cast<int>(length);
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, units, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

std::string Narrow(const std::wstring& text) {
    return Narrow(text.data(), text.size());
}

std::string Narrow(const wchar_t* text) {
    return Narrow(text, std::wcslen(text));
}

} // namespace Platform
