// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/logfile.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace Plot {

namespace {
constexpr qint64 HeadBytes = 256;
constexpr qint64 ChunkBytes = 1 << 20;
// The load in the background tells its progress every this many bytes.
constexpr qint64 ProgressBytes = 4 << 20;
// A followed file that must be read again from its start is read by the
// worker from this size on.
constexpr qint64 BackgroundBytes = 8 << 20;
} // namespace

// What the worker of LoadInBackground found.
struct TLogFile::TLoaded {
    explicit TLoaded(TDateOrder order) : Log(order) {}
    TLogReader Log;
    bool Ok = false;
    bool Present = false;
    QString Error;
    qint64 ReadTo = 0;
    QByteArray Head;
    QDateTime Modified;
    qint64 Size = -1;
};

QString LogName(const QString& path) {
    return path == StdinPath ? QString::fromUtf8("wejście standardowe")
                             : QFileInfo(path).fileName();
}

namespace {

// Opens the log at path, standard input for StdinPath; false when it cannot
// be read.
bool OpenLog(QFile& file, const QString& path) {
    if (path == StdinPath)
        return file.open(stdin, QIODevice::ReadOnly);
    file.setFileName(path);
    return file.open(QIODevice::ReadOnly);
}

// A pipe has no size: read to its end.
qint64 SizeOf(const QFile& file) {
    return file.isSequential() ? -1 : file.size();
}

// Reads the next block of at most room bytes into buffer, grown to it
// once and then reused: no allocation per block. Returns the bytes read.
qint64 ReadBlock(QFile& file, std::vector<char>& buffer, qint64 room) {
    const std::size_t want = static_cast<std::size_t>(std::min(room, ChunkBytes));
    if (buffer.size() < want)
        buffer.resize(want);
    return want == 0 ? 0 : file.read(buffer.data(), static_cast<qint64>(want));
}

void KeepHead(QByteArray& head, const char* data, qint64 length) {
    if (head.size() < HeadBytes)
        head.append(data, std::min(length, HeadBytes - head.size()));
}

QDateTime ModifiedOf(const QFile& file) {
    return file.isSequential() ? QDateTime::currentDateTime() : QFileInfo(file).lastModified();
}

} // namespace

TLogFile::TLogFile(const QString& path, TDateOrder order, QObject* parent)
    : QObject(parent), FilePath(path), Order(order), Log(order) {}

TLogFile::~TLogFile() {
    StopWorker();
}

void TLogFile::StopWorker() {
    Stop = true;
    StartReading();
    if (Worker.joinable())
        Worker.join();
    Stop = false;
}

void TLogFile::StartReading() {
    {
        const std::lock_guard<std::mutex> lock(GoLock);
        Go = true;
    }
    GoSignal.notify_all();
}

bool TLogFile::Held() const {
    const std::lock_guard<std::mutex> lock(GoLock);
    return Waiting;
}

void TLogFile::LoadInBackground(std::chrono::milliseconds hold) {
    StopWorker();
    Done = false;
    {
        const std::lock_guard<std::mutex> lock(GoLock);
        Go = hold.count() <= 0;
        Waiting = !Go;
    }
    const unsigned load = ++Loads;
    Worker = std::thread([this, path = FilePath, order = Order, load, hold] {
        {
            std::unique_lock<std::mutex> lock(GoLock);
            GoSignal.wait_for(lock, hold, [this] { return Go; });
            Waiting = false;
        }
        auto result = std::make_shared<TLoaded>(order);
        LoadFile(path, Stop, *result, [this](qint64 read, qint64 total) {
            {
                const std::lock_guard<std::mutex> lock(NewsLock);
                NewsProgress = true;
                NewsRead = read;
                NewsTotal = total;
            }
            QMetaObject::invokeMethod(this, "TakeNews", Qt::QueuedConnection);
        });
        if (Stop)
            return;
        {
            const std::lock_guard<std::mutex> lock(NewsLock);
            NewsResult = result;
            NewsLoad = load;
        }
        // Queued to this object: dropped with it when it is destroyed first.
        QMetaObject::invokeMethod(this, "TakeNews", Qt::QueuedConnection);
    });
}

void TLogFile::TakeNews() {
    bool progress = false;
    qint64 read = 0;
    qint64 total = 0;
    std::shared_ptr<TLoaded> result;
    unsigned load = 0;
    {
        const std::lock_guard<std::mutex> lock(NewsLock);
        progress = std::exchange(NewsProgress, false);
        read = NewsRead;
        total = NewsTotal;
        result = std::move(NewsResult);
        NewsResult.reset();
        load = NewsLoad;
    }
    if (progress && !result)
        emit Progress(read, total);
    // A load started since replaces this one.
    if (result && load == Loads)
        TakeLoaded(*result);
}

void TLogFile::LoadFile(const QString& path, const std::atomic<bool>& stop, TLoaded& result,
                        const std::function<void(qint64, qint64)>& progress) {
    QFile file;
    if (!OpenLog(file, path)) {
        result.Present = path == StdinPath || QFileInfo::exists(path);
        result.Error = file.errorString();
        return;
    }
    result.Present = true;
    const qint64 size = SizeOf(file);
    qint64 told = 0;
    if (size > 0)
        result.Log.Expect(static_cast<std::size_t>(size));
    std::vector<char> buffer;
    while ((size < 0 || result.ReadTo < size) && !stop) {
        const qint64 got = ReadBlock(file, buffer, size < 0 ? ChunkBytes : size - result.ReadTo);
        if (got <= 0)
            break;
        KeepHead(result.Head, buffer.data(), got);
        result.Log.Feed(buffer.data(), static_cast<std::size_t>(got));
        result.ReadTo += got;
        if (result.ReadTo - told >= ProgressBytes) {
            progress(result.ReadTo, size);
            told = result.ReadTo;
        }
    }
    result.Size = size;
    result.Modified = ModifiedOf(file);
    result.Log.Place(result.Modified);
    result.Ok = true;
}

void TLogFile::TakeLoaded(TLoaded& result) {
    if (Worker.joinable())
        Worker.join();
    Done = true;
    Log = std::move(result.Log);
    Present = result.Present;
    Error = result.Error;
    ReadTo = result.ReadTo;
    Head = result.Head;
    Modified = result.Modified;
    LastSize = result.Size;
    emit Changed(true);
    emit Loaded(result.Ok);
}

bool TLogFile::Load() {
    Log.Reset();
    ReadTo = 0;
    Head.clear();
    LastSize = -1;
    return Read(true);
}

bool TLogFile::Read(bool reload) {
    QFile file;
    if (!OpenLog(file, FilePath)) {
        Present = FilePath == StdinPath || QFileInfo::exists(FilePath);
        Error = file.errorString();
        return false;
    }
    Present = true;
    Error.clear();
    const qint64 size = SizeOf(file);
    if (reload) {
        Log.Reset();
        ReadTo = 0;
        Head.clear();
    }
    if (size >= 0 && !file.seek(ReadTo))
        return false;
    bool changed = reload;
    if (reload && size > 0)
        Log.Expect(static_cast<std::size_t>(size));
    // Only complete lines are taken: a record that the writer is still
    // putting down waits in the parser for its line end.
    std::vector<char> buffer;
    while (size < 0 || ReadTo < size) {
        const qint64 got = ReadBlock(file, buffer, size < 0 ? ChunkBytes : size - ReadTo);
        if (got <= 0)
            break;
        KeepHead(Head, buffer.data(), got);
        Log.Feed(buffer.data(), static_cast<std::size_t>(got));
        ReadTo += got;
        changed = true;
    }
    LastSize = size;
    Modified = ModifiedOf(file);
    if (changed)
        Log.Place(Modified);
    return true;
}

void TLogFile::Follow() {
    if (FilePath == StdinPath)
        return;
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
    if (Loading() || FilePath == StdinPath)
        return false;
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
    if (reload && size >= BackgroundBytes) {
        // A large file read again from its start would hold the window's
        // thread: the worker reads it, and the old runs stay until then.
        LoadInBackground();
        return false;
    }
    const qint64 before = ReadTo;
    const std::size_t linesBefore = Log.Lines();
    if (!Read(reload))
        return false;
    const bool changed = reload || Log.Lines() != linesBefore;
    if (changed)
        emit Changed(reload);
    else if (before != ReadTo)
        Log.Place(Modified);
    return changed;
}

} // namespace Plot
