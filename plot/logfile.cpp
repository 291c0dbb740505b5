// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/logfile.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace Plot {

namespace {
constexpr qint64 HeadBytes = 256;
constexpr qint64 ChunkBytes = 1 << 20;
} // namespace

TLogFile::TLogFile(const QString& path, TDateOrder order, QObject* parent)
    : QObject(parent), FilePath(path), Log(order) {}

bool TLogFile::Load() {
    Log.Reset();
    ReadTo = 0;
    Head.clear();
    LastSize = -1;
    return Read(true);
}

bool TLogFile::Read(bool reload) {
    QFile file(FilePath);
    if (!file.open(QIODevice::ReadOnly)) {
        Present = QFileInfo::exists(FilePath);
        Error = file.errorString();
        return false;
    }
    Present = true;
    Error.clear();
    const qint64 size = file.size();
    if (reload) {
        Log.Reset();
        ReadTo = 0;
        Head.clear();
    }
    if (!file.seek(ReadTo))
        return false;
    bool changed = reload;
    // Only complete lines are taken: a record that the writer is still
    // putting down waits in the parser for its line end.
    while (ReadTo < size) {
        const QByteArray chunk = file.read(std::min(ChunkBytes, size - ReadTo));
        if (chunk.isEmpty())
            break;
        if (Head.size() < HeadBytes)
            Head.append(chunk.left(HeadBytes - Head.size()));
        Log.Feed(chunk.constData(), static_cast<std::size_t>(chunk.size()));
        ReadTo += chunk.size();
        changed = true;
    }
    LastSize = size;
    Modified = QFileInfo(file).lastModified();
    if (changed)
        PlaceRuns(Log.Runs(), Modified);
    return true;
}

void TLogFile::Follow() {
    if (Watcher == nullptr) {
        Watcher = new QFileSystemWatcher(this);
        connect(Watcher, &QFileSystemWatcher::fileChanged, this, [this] { Poll(); });
        connect(Watcher, &QFileSystemWatcher::directoryChanged, this, [this] { Poll(); });
        Timer = new QTimer(this);
        connect(Timer, &QTimer::timeout, this, [this] { Poll(); });
        Timer->start(PollMs);
    }
    WatchPaths();
}

void TLogFile::WatchPaths() {
    if (Watcher == nullptr)
        return;
    // A file that was removed or renamed leaves the watcher's list; its
    // successor is added when it appears (the folder's change says when).
    const QString folder = QFileInfo(FilePath).absolutePath();
    if (!Watcher->directories().contains(folder) && QFileInfo::exists(folder))
        Watcher->addPath(folder);
    if (!Watcher->files().contains(FilePath) && QFileInfo::exists(FilePath))
        Watcher->addPath(FilePath);
}

bool TLogFile::Poll() {
    WatchPaths();
    const QFileInfo info(FilePath);
    if (!info.exists()) {
        Present = false;
        return false;
    }
    const qint64 size = info.size();
    const QDateTime modified = info.lastModified();
    if (size == LastSize && modified == Modified && Present)
        return false;

    bool reload = size < ReadTo || !Present;
    if (!reload && !Head.isEmpty()) {
        QFile file(FilePath);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray head = file.read(Head.size());
            reload = head != Head.left(head.size()) || head.size() < Head.size();
        }
    }
    const qint64 before = ReadTo;
    const std::size_t linesBefore = Log.Lines();
    if (!Read(reload))
        return false;
    const bool changed = reload || Log.Lines() != linesBefore;
    if (changed)
        emit Changed(reload);
    else if (before != ReadTo)
        PlaceRuns(Log.Runs(), Modified);
    return changed;
}

} // namespace Plot
