// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the hv5plot tests share: temp.log written as hv5panel writes it.
#include <QByteArray>
#include <QString>

#include <string>

namespace PlotTest {

// The header block of a run: Windows-1250, CR LF.
std::string Header(const std::string& time, const std::string& date);
std::string Record(const std::string& temperature, long long seconds);
// A run of count readings every step seconds, the k-th failed when
// failEvery > 0 and k % failEvery == failEvery - 1.
std::string LogRun(const std::string& time, const std::string& date, int count, int step,
                   int failEvery = 0);

void WriteFile(const QString& path, const std::string& bytes);
void AppendFile(const QString& path, const std::string& bytes);

} // namespace PlotTest
