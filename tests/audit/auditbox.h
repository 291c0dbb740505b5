// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The box of hv5panel and hv5tool when a write has reached the controller
// but its audit line could not be written.
#include "vcl/messagebox.h"

#include <gtest/gtest.h>

#include <QString>

#include <string>

namespace AuditTest {

// A warning that names the log (path) and its error, and ends with sent, the
// window's word that the command went out all the same.
inline void ExpectUnwrittenLineBox(const Vcl::TBoxRecord& box, const std::string& path,
                                   const char* sent) {
    EXPECT_TRUE(box.Text.startsWith(
        QString::fromUtf8("Nie zapisano zmiany w dzienniku zmian: dziennik zmian ") +
        QString::fromStdString(path)))
        << box.Text.toStdString();
    EXPECT_TRUE(box.Text.endsWith(QString::fromUtf8(sent))) << box.Text.toStdString();
    EXPECT_EQ(box.Caption, "Uwaga!");
    EXPECT_EQ(box.Flags, Vcl::MbOk | Vcl::MbIconWarning);
}

} // namespace AuditTest
