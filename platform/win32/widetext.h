// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The programs' texts are UTF-8; Windows' W calls take and give UTF-16.
// These turn one into the other (a text the system cannot convert comes out
// empty).
#include <cstddef>
#include <string>

namespace Platform {

std::wstring Wide(const std::string& text);

// length UTF-16 units from text, a terminating zero not among them.
std::string Narrow(const wchar_t* text, std::size_t length);
std::string Narrow(const std::wstring& text);
// A zero-terminated text.
std::string Narrow(const wchar_t* text);

} // namespace Platform
