// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// temp.log on disk, read once and then followed while a logging program
// appends to it. QtCore only; GUI thread (or any one thread) only, except
// the worker that LoadInBackground starts, which touches nothing of the
// object until it hands its result to the object's thread.
#include "plot/logreader.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QFileSystemWatcher;
class QTimer;

namespace Plot {

// The path that stands for standard input: read once to its end, not
// followed.
inline const QString StdinPath = QStringLiteral("-");
// The name a log goes by in the window: its file's name.
QString LogName(const QString& path);

class TLogFile : public QObject {
    Q_OBJECT
public:
    TLogFile(const QString& path, TDateOrder order, QObject* parent = nullptr);
    // Stops a load in the background and waits for its worker.
    ~TLogFile() override;

    // Reads the whole file. False when it cannot be read (ErrorText says
    // why); the runs are then empty.
    bool Load();
    // Reads the whole file on a worker thread and returns at once. The runs
    // stay as they are until the worker is done; then, on this object's
    // thread, they are replaced, Changed(true) and Loaded are emitted.
    // Progress is emitted now and then meanwhile. Poll reads nothing while
    // a load runs. With a hold, the worker waits that long, or until
    // StartReading, before it reads (a window's first paint goes first); it
    // counts as Loading meanwhile.
    void LoadInBackground(std::chrono::milliseconds hold = std::chrono::milliseconds(0));
    // Ends the hold of the worker now; nothing when none waits.
    void StartReading();
    // A load in the background that waits for StartReading or its hold.
    bool Held() const;
    bool Loading() const { return Worker.joinable() && !Done; }
    // Starts following: each change of the file, or of its folder, reads
    // what was appended, and a slow check every PollMs catches what the
    // system does not report (network folders). A file that shrank, or whose
    // first bytes changed (it was replaced or rotated), is read again from
    // its start (by the worker of LoadInBackground when it is large, so
    // that the window does not wait). A file that went away keeps its runs
    // until one comes back.
    void Follow();
    // One such check now; true when the runs changed (here, not by a load
    // in the background that it started).
    bool Poll();

    const QString& Path() const { return FilePath; }
    const QString& ErrorText() const { return Error; }
    bool Exists() const { return Present; }
    const TLogReader& Parser() const { return Log; }
    std::vector<TRun>& Runs() { return Log.Runs(); }
    const std::vector<TRun>& Runs() const { return Log.Runs(); }
    // Bytes read so far.
    qint64 Offset() const { return ReadTo; }

    static constexpr int PollMs = 2000;

signals:
    // The runs changed; reloaded when the file was read again from its start.
    void Changed(bool reloaded);
    // Bytes of the file read by the load in the background, of total.
    void Progress(qint64 read, qint64 total);
    // The load in the background is done; ok false when the file could not
    // be read (ErrorText says why).
    void Loaded(bool ok);

private:
    // Reads what follows the bytes read so far, or the whole file again.
    bool Read(bool reload);
    void WatchPaths();
    void StopWorker();

    struct TLoaded;
    // The worker's part: reads path whole, as Read(true) does.
    static void LoadFile(const QString& path, const std::atomic<bool>& stop, TLoaded& result,
                         const std::function<void(qint64, qint64)>& progress);
    void TakeLoaded(TLoaded& result);
    // The worker's news (progress, the result), taken on this object's thread.
    // The worker leaves it under NewsLock and posts only a call without data:
    // what crosses threads is guarded by our own mutex, not by Qt's event queue.
    Q_INVOKABLE void TakeNews();

    QString FilePath;
    TDateOrder Order;
    TLogReader Log;
    QString Error;
    bool Present = false;
    qint64 ReadTo = 0;
    // The file's first bytes, by which a replaced file is told from a grown one.
    QByteArray Head;
    QDateTime Modified;
    qint64 LastSize = -1;
    QFileSystemWatcher* Watcher = nullptr;
    QTimer* Timer = nullptr;
    std::thread Worker;
    std::atomic<bool> Stop{false};
    mutable std::mutex GoLock;
    std::condition_variable GoSignal;
    bool Go = true;       // under GoLock
    bool Waiting = false; // under GoLock: the worker waits for Go
    bool Done = true;
    // Counts the loads started, so that a superseded one's result is dropped.
    unsigned Loads = 0;
    std::mutex NewsLock;
    bool NewsProgress = false; // under NewsLock, as are the three below
    qint64 NewsRead = 0;
    qint64 NewsTotal = 0;
    std::shared_ptr<TLoaded> NewsResult;
    unsigned NewsLoad = 0;
};

} // namespace Plot
