// SPDX-License-Identifier: GPL-3.0-or-later
// hv5plot's cost on logs at 5 s, on the platform Qt is given (offscreen by
// default, xcb under Xvfb):
// - a month (518,400 records, about 8 MB): reading the file, opening the
//   window until its chart has been painted once, and following: one record
//   appended, read, thinned and painted, averaged over 50 records;
// - opening, in a process of its own so that its peak memory is its own: a
//   year in one run (6.3 million records), 30 days, and a year of daily runs
//   (365 runs of 17,280 records, one in a thousand failed); the best of
//   several runs;
// - the window's appearance with the year's log, against a bare window's
//   shown by this program (hv5bench_firstpaint has one of its own),
//   each from the start of its process, the medians of 15 of each;
// - with the year of daily runs open: how long the window is held when the
//   file is replaced (it is read again in the background), and closing it;
// - gnuplot (pngcairo) drawing the same readings at the same size, against
//   hv5plot --export to PNG.
// Exits 1 when a figure is out of its bound. The machine's load is printed
// with the figures: on a shared machine, compare the best of several runs.
//   hv5bench_plot [--keep FILE]    (--keep: also writes the month's log there)
//   hv5bench_plot --write-logs DIR writes the year's logs there and nothing
//                                  else: year.log and daily.log as above,
//                                  and year.csv, the year in one run as
//                                  hv5ctl's CSV with a set temperature and a
//                                  segment (bench/plot_memory.sh's logs)
// The child modes, used by the benchmark itself:
//   hv5bench_plot --open FILE      prints the open's milliseconds and peak kB
//   hv5bench_plot --appear [FILE]  prints "shown" once the window is exposed
//                                  and painted; with FILE then "drawn" once
//                                  the chart is drawn in it
#include "plot/plotform.h"
#include "templog/logformat.h"

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int Records = 30 * 24 * 3600 / 5;
constexpr double OpenLimitMs = 1000.0;
constexpr double ShareLimit = 0.5; // per cent of one core, a record every 5 s

// One record of temp.log, as the logging programs write it.
std::string Record(std::string_view temperature, int seconds) {
    std::string record(temperature);
    record += LogFieldSeparator;
    record += std::to_string(seconds);
    record += LogLineEnd;
    return record;
}

std::string Month() {
    std::string bytes = LogHeaderBlock("0:00:00", "01.12.2026");
    bytes.reserve(static_cast<std::size_t>(Records) * 13);
    char text[32];
    for (int k = 0; k < Records; ++k) {
        const int seconds = k * 5 + k / 19; // the readings' real spacing drifts a little
        if (k % 10007 == 10006) {
            bytes += Record(LogFailedReading, seconds);
            continue;
        }
        const double t = 60.0 + 25.0 * std::sin(k / 8640.0) + 0.3 * std::sin(k / 7.0);
        char* end = std::to_chars(text, text + sizeof text, t, std::chars_format::fixed, 1).ptr;
        bytes += Record(std::string_view(text, static_cast<std::size_t>(end - text)), seconds);
    }
    return bytes;
}

bool Write(const QString& path, const std::string& bytes, QIODevice::OpenMode mode) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | mode) &&
           file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
               static_cast<qint64>(bytes.size());
}

constexpr int DailyRuns = 365;
constexpr int DailyRecords = 24 * 3600 / 5;

// A log of runs of perRun records at 5 s, written in blocks (a year's text
// is never whole in this process's memory); one reading in failEvery failed
// (0: none). columns, if not empty, gets the same readings for gnuplot:
// seconds since the first run's start and degrees, NaN for a failure.
bool WriteLog(const QString& path, int runs, int perRun, int failEvery, int shift,
              const QString& columns = QString()) {
    QFile file(path);
    QFile plain(columns);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        (!columns.isEmpty() && !plain.open(QIODevice::WriteOnly | QIODevice::Truncate)))
        return false;
    std::string block;
    std::string data;
    char text[32];
    const QDate first(2026, 1, 1);
    const auto flush = [&](bool last) {
        if (block.size() < (1u << 20) && !last)
            return true;
        const bool ok =
            file.write(block.data(), static_cast<qint64>(block.size())) ==
                static_cast<qint64>(block.size()) &&
            (columns.isEmpty() || plain.write(data.data(), static_cast<qint64>(data.size())) ==
                                      static_cast<qint64>(data.size()));
        block.clear();
        data.clear();
        return ok;
    };
    for (int run = 0; run < runs; ++run) {
        block += LogHeaderBlock(
            "0:00:00", first.addDays(run).toString(QStringLiteral("dd.MM.yyyy")).toStdString());
        for (int k = 0; k < perRun; ++k) {
            const long long at = static_cast<long long>(run) * 86400 + k * 5LL;
            if (failEvery > 0 && (k + run) % failEvery == failEvery - 1) {
                block += Record(LogFailedReading, k * 5);
                if (!columns.isEmpty())
                    data += std::to_string(at) + " NaN\n";
            } else {
                const double t = 60.0 + shift + 20.0 * std::sin(k / 2000.0);
                char* end =
                    std::to_chars(text, text + sizeof text, t, std::chars_format::fixed, 1).ptr;
                const std::string_view degrees(text, static_cast<std::size_t>(end - text));
                block += Record(degrees, k * 5);
                if (!columns.isEmpty())
                    ((data += std::to_string(at)) += ' ') += std::string(degrees) + '\n';
            }
            if (!flush(false))
                return false;
        }
    }
    return flush(true);
}

// The year in one run as hv5ctl's CSV: the readings of WriteLog's, the set
// temperature changed every hour and a segment every six.
bool WriteCtlCsv(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::string block = "time,temperature_c,setpoint_c,segment\n";
    char text[64];
    const QDateTime first(QDate(2026, 1, 1), QTime(0, 0), QTimeZone(3600));
    const qint64 firstS = first.toSecsSinceEpoch();
    for (int k = 0; k < DailyRuns * DailyRecords; ++k) {
        const qint64 at = firstS + k * 5LL + 3600;
        const std::time_t t = static_cast<std::time_t>(at);
        std::tm local{};
        gmtime_r(&t, &local);
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+01:00,", &local);
        block += text;
        const double degrees = 60.0 + 20.0 * std::sin(k / 2000.0);
        char* end =
            std::to_chars(text, text + sizeof text, degrees, std::chars_format::fixed, 1).ptr;
        block.append(text, end);
        const int hour = k / 720;
        end = std::to_chars(text, text + sizeof text, 50.0 + hour % 40, std::chars_format::fixed, 1)
                  .ptr;
        (block += ',').append(text, end);
        block += hour / 6 % 2 == 0 ? ",grzanie\n" : ",wygrzewanie\n";
        if (block.size() >= (1u << 20)) {
            if (file.write(block.data(), static_cast<qint64>(block.size())) !=
                static_cast<qint64>(block.size()))
                return false;
            block.clear();
        }
    }
    return file.write(block.data(), static_cast<qint64>(block.size())) ==
           static_cast<qint64>(block.size());
}

// The most memory this process has held, in kB.
long PeakKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

QString LoadText() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(u' ', 0, 2)
                                          : QStringLiteral("?");
}

// The year of daily runs: true when within its bounds.
bool YearBench(const QString& path) {
    if (!WriteLog(path, DailyRuns, DailyRecords, 1000, 0))
        return false;
    const double megabytes = QFileInfo(path).size() / 1e6;
    QElapsedTimer clock;
    clock.start();
    auto form = std::make_unique<TPlotForm>(path);
    form->Open();
    form->resize(1200, 700);
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        return false;
    QCoreApplication::processEvents();
    form->View->replot();
    const double openMs = clock.nsecsElapsed() / 1e6;

    // Replaced by another file (a log rotated): read again from its start.
    const QString other = path + QStringLiteral(".new");
    if (!WriteLog(other, DailyRuns, DailyRecords, 1000, 5) ||
        std::rename(qPrintable(other), qPrintable(path)) != 0)
        return false;
    QSignalSpy loaded(form->File, &Plot::TLogFile::Loaded);
    clock.restart();
    form->File->Poll();
    QCoreApplication::processEvents();
    form->View->replot();
    const double freezeMs = clock.nsecsElapsed() / 1e6;
    if (!loaded.wait(60000))
        return false;
    QCoreApplication::processEvents();
    form->View->replot();
    const double rereadMs = clock.nsecsElapsed() / 1e6;

    clock.restart();
    form.reset();
    const double closeMs = clock.nsecsElapsed() / 1e6;

    std::printf("hv5plot, a year of daily runs: %d runs of %d records, 0.1 %% failed, %.1f MB\n",
                DailyRuns, DailyRecords, megabytes);
    std::printf("  opening until the chart is painted: %.0f ms\n", openMs);
    std::printf("  the file replaced: the window held %.0f ms; read again and painted in %.0f ms\n",
                freezeMs, rereadMs);
    std::printf("  closing the window: %.0f ms\n", closeMs);
    const bool ok = openMs <= 500 && freezeMs <= 200 && closeMs <= 200;
    std::printf(ok ? "  within bounds (open 0.5 s, window held 0.2 s, close 0.2 s)\n"
                   : "  OUT OF BOUNDS (open 0.5 s, window held 0.2 s, close 0.2 s)\n");
    return ok;
}

// The window opened at the benchmark's size, shown, and its chart painted
// once; false when the window was never exposed.
bool OpenAndPaint(TPlotForm& form) {
    form.Open();
    form.resize(1200, 700);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return false;
    QCoreApplication::processEvents();
    form.View->replot();
    return true;
}

// --open FILE: the window opened on FILE and painted once; prints the
// milliseconds that took and the process's peak memory in kB.
int OpenChild(const QString& path) {
    QElapsedTimer clock;
    clock.start();
    TPlotForm form(path);
    if (!OpenAndPaint(form))
        return 1;
    std::printf("%.1f %ld\n", clock.nsecsElapsed() / 1e6, PeakKb());
    return 0;
}

// Notes the paint of the window it filters: its children are painted and
// the whole shown once the event loop is back from that paint.
class TFirstPaint : public QObject {
public:
    // Returns once that paint is over (at once if it is), without a pass of
    // the event loop more: what the window does after it is not counted.
    // False when none came within 10 s.
    bool Wait() {
        if (!Seen) {
            QTimer::singleShot(10000, &Loop, &QEventLoop::quit);
            Loop.exec();
        }
        return Seen;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !Seen) {
            Seen = true;
            Loop.quit();
        }
        return false;
    }

private:
    bool Seen = false;
    QEventLoop Loop;
};

// --appear [FILE]: a bare Qt window (a line of text in it), or hv5plot's as
// the program opens it (reading in the background, following); prints
// "shown" once it is exposed and its first paint is over, the same rule for
// both; hv5plot's then "drawn" once its chart has been drawn.
int AppearChild(const QString& path) {
    std::unique_ptr<QWidget> window;
    TPlotForm* form = nullptr;
    if (path.isEmpty()) {
        // A window with a line of text, so that both load Qt's fonts.
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Qt"));
        (new QVBoxLayout(window.get()))->addWidget(new QLabel(QStringLiteral("Qt"), window.get()));
    } else {
        form = new TPlotForm(path);
        window.reset(form);
        form->OpenInBackground();
        form->Follow();
    }
    TFirstPaint painted;
    window->installEventFilter(&painted);
    window->resize(1200, 700);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()) || !painted.Wait())
        return 1;
    std::puts("shown");
    std::fflush(stdout);
    if (form) {
        QSignalSpy drawn(form->View, &QCustomPlot::afterReplot);
        if (drawn.isEmpty() && !drawn.wait(10000))
            return 1;
        std::puts("drawn");
        std::fflush(stdout);
    }
    // Not waiting for the load in the background to stop.
    std::_Exit(0);
}

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// --follow FILE SECONDS: the window follows FILE while a record is appended
// every 5 s; prints the share of one core the process took meanwhile.
int FollowChild(const QString& path, int seconds) {
    TPlotForm form(path);
    form.Open();
    form.resize(1200, 700);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    form.Follow();
    QCoreApplication::processEvents();
    form.View->replot();
    long long next = static_cast<long long>(form.File->Runs().back().LastSeconds()) + 5;
    QTimer appender;
    QObject::connect(&appender, &QTimer::timeout, [&] {
        Write(path, Record("61.5", static_cast<int>(next)), QIODevice::Append);
        next += 5;
    });
    appender.start(5000);
    QElapsedTimer wall;
    wall.start();
    const double cpu = CpuSeconds();
    // An event loop of its own: QTest::qWait polls every few milliseconds,
    // which would be counted against the window.
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double share = (CpuSeconds() - cpu) / (wall.nsecsElapsed() / 1e9) * 100.0;
    std::printf("%.4f %lld\n", share, (next - 5) / 5);
    return 0;
}

// This program again with args; its first line of output, and the
// milliseconds from its start to that line.
bool RunChild(const QStringList& args, QString& line, double& ms) {
    QProcess child;
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), args);
    if (!child.waitForStarted())
        return false;
    while (!child.canReadLine())
        if (!child.waitForReadyRead(180000))
            return false;
    ms = clock.nsecsElapsed() / 1e6;
    line = QString::fromLatin1(child.readLine()).trimmed();
    child.waitForFinished(60000);
    return child.exitStatus() == QProcess::NormalExit;
}

// This program with --appear and args: the milliseconds from its start to
// its line "shown", and to its line "drawn" (-1 when it prints none).
bool RunAppear(QStringList args, double& shownMs, double& drawnMs) {
    QProcess child;
    QElapsedTimer clock;
    clock.start();
    args.prepend(QStringLiteral("--appear"));
    child.start(QCoreApplication::applicationFilePath(), args);
    if (!child.waitForStarted())
        return false;
    drawnMs = -1;
    for (int lines = 0; lines < 2;) {
        if (!child.canReadLine() && !child.waitForReadyRead(60000))
            break;
        while (child.canReadLine()) {
            const double ms = clock.nsecsElapsed() / 1e6;
            const QByteArray line = child.readLine().trimmed();
            if (line == "shown" && lines == 0)
                shownMs = ms;
            else if (line == "drawn" && lines == 1)
                drawnMs = ms;
            else
                return false;
            ++lines;
        }
    }
    child.waitForFinished(60000);
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

// Milliseconds that program took to run to its end; negative when it failed.
double TimedRun(const QString& program, const QStringList& args) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(program, args);
    if (!child.waitForFinished(300000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e6;
}

constexpr int Attempts = 3;

// Opening in a child process, the best of Attempts; true when within bounds.
bool OpenBench(const char* name, const QString& path, double limitMs, long limitKb) {
    double best = -1;
    long peak = -1;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        QString line;
        double ms;
        if (!RunChild({QStringLiteral("--open"), path}, line, ms))
            return false;
        const double openMs = line.section(u' ', 0, 0).toDouble();
        if (best < 0 || openMs < best) {
            best = openMs;
            peak = line.section(u' ', 1, 1).toLong();
        }
    }
    const bool ok = best <= limitMs && (limitKb <= 0 || peak <= limitKb);
    std::printf("  %s: %.0f ms, peak memory %.1f MB%s\n", name, best, peak / 1024.0,
                ok ? "" : "  OUT OF BOUNDS");
    return ok;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// From the start of the process until the window is exposed: a bare window
// against hv5plot's on path, started alternately. The bound is on the
// medians: a best of a few runs of each is one lucky run against another,
// and swings either side of it from one run of the benchmark to the next.
bool AppearBench(const QString& path) {
    constexpr int Pairs = 15;
    std::vector<double> bare;
    std::vector<double> plot;
    std::vector<double> chart;
    for (int attempt = 0; attempt < Pairs; ++attempt) {
        double shown;
        double drawn;
        if (!RunAppear({}, shown, drawn))
            return false;
        bare.push_back(shown);
        if (!RunAppear({path}, shown, drawn) || drawn < 0)
            return false;
        plot.push_back(shown);
        chart.push_back(drawn);
    }
    const double bareMedian = Median(bare);
    const double plotMedian = Median(plot);
    const bool ok = plotMedian < 1.2 * bareMedian;
    std::printf("  the window appears (median of %d, best in brackets): a bare window here %.1f ms "
                "(%.1f), hv5plot with the year %.1f ms (%.1f): %.2f times (best %.2f)%s; its "
                "chart drawn at %.0f ms\n",
                Pairs, bareMedian, *std::min_element(bare.begin(), bare.end()), plotMedian,
                *std::min_element(plot.begin(), plot.end()), plotMedian / bareMedian,
                *std::min_element(plot.begin(), plot.end()) /
                    *std::min_element(bare.begin(), bare.end()),
                ok ? "" : "  OUT OF BOUNDS (1.2 times)", Median(chart));
    return ok;
}

// gnuplot's pngcairo on the same readings at the same size, against
// hv5plot --export to PNG, each from its start to its end, the best of
// Attempts. A missing gnuplot is said, and is no failure of hv5plot.
void GnuplotBench(const char* name, const QString& log, const QString& columns,
                  const QString& dir) {
    const QString picture = dir + QStringLiteral("/compare.png");
    const QString script = QStringLiteral("set terminal pngcairo size 1200,700; set output '") +
                           picture + QStringLiteral("'; plot '") + columns +
                           QStringLiteral("' using 1:2 with lines notitle");
    double gnuplot = -1;
    double plot = -1;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const double g = TimedRun(QStringLiteral("gnuplot"), {QStringLiteral("-e"), script});
        const double p = TimedRun(QStringLiteral(HV5PLOT_PATH),
                                  {QStringLiteral("--export"), picture, QStringLiteral("--size"),
                                   QStringLiteral("1200x700"), log});
        if (g < 0 || p < 0) {
            std::printf("  %s: gnuplot or hv5plot --export failed (Debian gnuplot-nox)\n", name);
            return;
        }
        gnuplot = gnuplot < 0 ? g : std::min(gnuplot, g);
        plot = plot < 0 ? p : std::min(plot, p);
    }
    std::printf("  %s to PNG: gnuplot %.0f ms, hv5plot --export %.0f ms: gnuplot takes %.1f "
                "times as long\n",
                name, gnuplot, plot, gnuplot / plot);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args[1] == QStringLiteral("--open"))
        return OpenChild(args[2]);
    if (args.size() <= 3 && args.size() >= 2 && args[1] == QStringLiteral("--appear"))
        return AppearChild(args.size() == 3 ? args[2] : QString());
    if (args.size() == 4 && args[1] == QStringLiteral("--follow"))
        return FollowChild(args[2], args[3].toInt());
    if (args.size() == 3 && args[1] == QStringLiteral("--write-logs")) {
        const QDir into(args[2]);
        const bool written = WriteLog(into.filePath(QStringLiteral("year.log")), 1,
                                      DailyRuns * DailyRecords, 0, 0) &&
                             WriteLog(into.filePath(QStringLiteral("daily.log")), DailyRuns,
                                      DailyRecords, 1000, 0) &&
                             WriteCtlCsv(into.filePath(QStringLiteral("year.csv")));
        if (!written)
            std::fprintf(stderr, "cannot write the logs in %s\n", qPrintable(args[2]));
        return written ? 0 : 1;
    }
    std::printf("load average at the start: %s\n", qPrintable(LoadText()));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("temp.log"));
    const std::string month = Month();
    if (!Write(path, month, QIODevice::Truncate) ||
        (argc == 3 && std::string(argv[1]) == "--keep" &&
         !Write(QString::fromLocal8Bit(argv[2]), month, QIODevice::Truncate))) {
        std::fprintf(stderr, "cannot write the log\n");
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    {
        Plot::TLogFile file(path, Plot::SystemDateOrder());
        file.Load();
        if (file.Parser().Readings() != static_cast<std::size_t>(Records)) {
            std::fprintf(stderr, "read %zu records, not %d\n", file.Parser().Readings(), Records);
            return 1;
        }
    }
    const double readMs = clock.nsecsElapsed() / 1e6;

    clock.restart();
    TPlotForm form(path);
    if (!OpenAndPaint(form))
        return 1;
    const double openMs = clock.nsecsElapsed() / 1e6;
    const qsizetype drawn = form.DrawnPoints();

    // Following: the window shows the whole month and moves with its end.
    constexpr int Appends = 50;
    double followMs = 0;
    for (int k = 0; k < Appends; ++k) {
        const std::string record = Record("61.5", Records * 5 + Records / 19 + 5 * k);
        if (!Write(path, record, QIODevice::Append))
            return 1;
        clock.restart();
        form.File->Poll();
        QCoreApplication::processEvents();
        form.View->replot();
        followMs += clock.nsecsElapsed() / 1e6;
    }
    followMs /= Appends;
    const double share = followMs / 5000.0 * 100.0;

    std::printf("hv5plot, 30 days at 5 s: %d records, %.1f MB, platform %s\n", Records,
                month.size() / 1e6, qPrintable(QGuiApplication::platformName()));
    std::printf("  reading the file: %.0f ms\n", readMs);
    std::printf("  opening the window until the chart is painted: %.0f ms (%lld points drawn)\n",
                openMs, static_cast<long long>(drawn));
    std::printf("  following: %.2f ms per appended record, %.3f %% of one core at 5 s\n", followMs,
                share);
    const bool ok = openMs <= OpenLimitMs && share < ShareLimit;
    std::printf(ok ? "  within bounds (open at most 1 s, following under 0.5 %%)\n"
                   : "  OUT OF BOUNDS\n");
    bool bounds = ok;

    const QString year = dir.filePath(QStringLiteral("year.log"));
    const QString days = dir.filePath(QStringLiteral("days.log"));
    const QString daily = dir.filePath(QStringLiteral("daily.log"));
    if (!WriteLog(year, 1, DailyRuns * DailyRecords, 0, 0,
                  dir.filePath(QStringLiteral("year.dat"))) ||
        !WriteLog(days, 1, 30 * DailyRecords, 0, 0) ||
        !WriteLog(daily, DailyRuns, DailyRecords, 1000, 0,
                  dir.filePath(QStringLiteral("daily.dat")))) {
        std::fprintf(stderr, "cannot write the logs\n");
        return 1;
    }
    std::printf("hv5plot opening a log until the chart is painted, each in a process of its own, "
                "best of %d:\n",
                Attempts);
    bounds =
        OpenBench("a year at 5 s in one run, 6,307,200 records", year, 500, 80 * 1024) && bounds;
    bounds = OpenBench("30 days at 5 s, 518,400 records", days, 150, 0) && bounds;
    bounds = OpenBench("a year of 365 daily runs, 0.1 % failed", daily, 500, 0) && bounds;
    bounds = AppearBench(year) && bounds;
    bounds = YearBench(dir.filePath(QStringLiteral("replaced.log"))) && bounds;

    QString line;
    double ms;
    if (!RunChild({QStringLiteral("--follow"), year, QStringLiteral("60")}, line, ms))
        return 1;
    const double followShare = line.section(u' ', 0, 0).toDouble();
    std::printf(
        "hv5plot following the year's log for 60 s, a record every 5 s: %.3f %% of one core%s\n",
        followShare, followShare < 0.2 ? "" : "  OUT OF BOUNDS (0.2 %)");
    bounds = followShare < 0.2 && bounds;

    std::printf("against gnuplot (the same readings, 1200x700), best of %d:\n", Attempts);
    GnuplotBench("a year at 5 s in one run", year, dir.filePath(QStringLiteral("year.dat")),
                 dir.path());
    GnuplotBench("a year of daily runs", daily, dir.filePath(QStringLiteral("daily.dat")),
                 dir.path());
    std::printf("load average at the end: %s\n", qPrintable(LoadText()));
    return bounds ? 0 : 1;
}
