// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user's regional texts for a moment of local time, as UTF-8 whatever
// the character set of the system's locale. One implementation per system.
#include <ctime>
#include <string>

// The long time of day: hours, minutes and seconds with the region's
// separator and, where the region uses the 12-hour clock, its AM/PM marker.
// No time zone. Empty if the region gives nothing.
std::string LocaleTimeText(const std::tm& local);
// The region's short date.
std::string LocaleDateText(const std::tm& local);
