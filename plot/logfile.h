// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// temp.log on disk, read once and then followed while a logging program
// appends to it. QtCore only; GUI thread (or any one thread) only.
#include "templog/templog.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

namespace Plot {

class TLogFile : public QObject {
    Q_OBJECT
public:
    TLogFile(const QString& path, TDateOrder order, QObject* parent = nullptr);

    // Reads the whole file. False when it cannot be read (ErrorText says
    // why); the runs are then empty.
    bool Load();
    // Starts following: each change of the file, or of its folder, reads
    // what was appended, and a slow check every PollMs catches what the
    // system does not report (network folders). A file that shrank, or whose
    // first bytes changed (it was replaced or rotated), is read again from
    // its start. A file that went away keeps its runs until one comes back.
    void Follow();
    // One such check now; true when the runs changed.
    bool Poll();

    const QString& Path() const { return FilePath; }
    const QString& ErrorText() const { return Error; }
    bool Exists() const { return Present; }
    const TTempLogParser& Parser() const { return Log; }
    std::vector<TRun>& Runs() { return Log.Runs(); }
    // Bytes read so far.
    qint64 Offset() const { return ReadTo; }

    static constexpr int PollMs = 2000;

signals:
    // The runs changed; reloaded when the file was read again from its start.
    void Changed(bool reloaded);

private:
    // Reads what follows the bytes read so far, or the whole file again.
    bool Read(bool reload);
    void WatchPaths();

    QString FilePath;
    TTempLogParser Log;
    QString Error;
    bool Present = false;
    qint64 ReadTo = 0;
    // The file's first bytes, by which a replaced file is told from a grown one.
    QByteArray Head;
    QDateTime Modified;
    qint64 LastSize = -1;
    QFileSystemWatcher* Watcher = nullptr;
    QTimer* Timer = nullptr;
};

} // namespace Plot
