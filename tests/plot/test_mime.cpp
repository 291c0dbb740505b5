// SPDX-License-Identifier: GPL-3.0-or-later
// temp.log as file managers know it: plot/pl.hv5.templog.xml installed into
// a scratch data folder (update-mime-database, as the package's trigger
// runs it), read back through Qt's MIME database, which reads the same
// cache as the desktop's file managers; the menu entry offers hv5plot for it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const char* const TempLogType = "application/x-hv5-templog";

void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

TEST(PlotMime, TempLogIsKnownByNameAndByItsHeader) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("mime/packages")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(HV5_SOURCE_DIR "/plot/pl.hv5.templog.xml"),
                            data.filePath(QStringLiteral("mime/packages/pl.hv5.templog.xml"))));
    QProcess update;
    update.start(QStringLiteral("update-mime-database"), {data.filePath(QStringLiteral("mime"))});
    ASSERT_TRUE(update.waitForFinished(60000));
    ASSERT_EQ(update.exitCode(), 0) << update.readAllStandardError().toStdString();
    // Before the first use of the database: it reads the folders once.
    qputenv("XDG_DATA_DIRS", (data.path() + QStringLiteral(":/usr/share")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", data.filePath(QStringLiteral("home")).toLocal8Bit());

    const QByteArray header = QByteArray(57, '-') +
                              "\r\nRozpocz\xEAto log o godzinie: 8:00:00. W dniu: 01.01.2026\r\n"
                              "Temp [st C]\tCzas [s]\r\n20.0\t\t0\r\n";
    const QByteArray utf8Header = QByteArray(57, '-') +
                                  "\r\nRozpocz\xC4\x99to log o godzinie: 8:00:00. W dniu: "
                                  "01.01.2026\r\nTemp [st C]\tCzas [s]\r\n";
    const struct {
        const char* Name;
        QByteArray Bytes;
        bool TempLog;
    } cases[] = {
        {"temp.log", header, true},                                  // name and header
        {"piec-grudzien", header, true},                             // the header alone
        {"utf8.dat", utf8Header, true},                              // written as UTF-8
        {"temp.log.bak", "hello\n", false},                          // neither
        {"notes.txt", QByteArray(57, '-') + "\r\nnotes\r\n", false}, // dashes alone
    };
    QMimeDatabase database;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = data.filePath(QString::fromLatin1(c.Name));
        Write(path, c.Bytes);
        EXPECT_EQ(database.mimeTypeForFile(path).name() == QLatin1String(TempLogType), c.TempLog)
            << database.mimeTypeForFile(path).name().toStdString();
    }
    EXPECT_TRUE(database.mimeTypeForName(QString::fromLatin1(TempLogType))
                    .inherits(QStringLiteral("text/plain")));

    QFile entry(QStringLiteral(HV5_SOURCE_DIR "/plot/pl.hv5.hv5plot.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    EXPECT_TRUE(text.contains(QByteArray("\nMimeType=") + TempLogType + ";\n"));
    EXPECT_TRUE(text.contains("\nExec=hv5plot %f\n"));
    EXPECT_TRUE(text.contains("\nName[pl]=Wykres temperatury HV5\n"));
}
