// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own texts follow the user's locale from the window layer's start-up
// (guimain constructs Vcl::TApplication, as every program does): Polish
// under pl_PL.UTF-8, Qt's English otherwise. ctest runs this file twice:
// under C.UTF-8 and, as vcl.QtTranslation.Polish, under pl_PL.UTF-8 with
// HV5_EXPECT_QT_LANGUAGE=pl.
#include "tests/vcl/guitest.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The entries of a menu as a user reads them: no accelerator marks, no
// shortcut column, no separators.
QStringList EntriesOf(const QMenu& menu) {
    QStringList entries;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator())
            continue;
        QString text = action->text();
        text = text.left(text.indexOf(u'\t')).remove(u'&');
        entries.append(text);
    }
    return entries;
}

struct TLanguageCase {
    const char* Language;
    QStringList Expected; // entries that the line edit's menu must show
    QStringList Foreign;  // entries of the other language it must not show
};

TEST(QtTranslation, LineEditContextMenuIsInTheUsersLanguage) {
    const TLanguageCase cases[] = {
        {"pl", {"Skopiuj", "Wklej", "Zaznacz wszystko"}, {"Copy", "Paste", "Select All"}},
        {"en", {"Copy", "Paste", "Select All"}, {"Skopiuj", "Wklej", "Zaznacz wszystko"}},
    };
    const char* wanted = std::getenv("HV5_EXPECT_QT_LANGUAGE");
    const std::string language = wanted ? wanted : "en";
    const TLanguageCase* row = nullptr;
    for (const TLanguageCase& c : cases)
        if (language == c.Language)
            row = &c;
    ASSERT_NE(row, nullptr) << "no case for HV5_EXPECT_QT_LANGUAGE=" << language;

    QLineEdit edit(QStringLiteral("12,5"));
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    const QStringList entries = EntriesOf(*menu);
    for (const QString& entry : row->Expected)
        EXPECT_TRUE(entries.contains(entry))
            << entry.toStdString() << " missing in " << entries.join(u", ").toStdString();
    for (const QString& entry : row->Foreign)
        EXPECT_FALSE(entries.contains(entry))
            << entry.toStdString() << " shown in " << entries.join(u", ").toStdString();
}

} // namespace
