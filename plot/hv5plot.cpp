// SPDX-License-Identifier: GPL-3.0-or-later
// hv5plot: temp.log of hv5panel (or hv5ctl watch) as a chart, followed while
// it grows; or, with --export, a picture or CSV of it without a display.
#include "plot/csvexport.h"
#include "plot/plotform.h"
#include "plot/svgpicture.h"
#include "vcl/application.h"
#include "vcl/commandline.h"

#include <CLI/CLI.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The command line speaks English, as every HV5 tool's does; the window
// stays Polish.
const char* const Usage =
    "usage: hv5plot [--export FILE [--format FORMAT]] [--run N] [--size WxH]\n"
    "               [LOG_FILE...]\n";

const char* const Help =
    "Shows the HV5 temperature controller's log (temp.log) as a chart and\n"
    "follows the readings appended to it. Without LOG_FILE it opens temp.log\n"
    "in the current folder. Several log files are drawn in one chart, each in\n"
    "its own colour; - reads a log from standard input.\n"
    "\n"
    "  --export FILE     writes the chart to a .png, .svg or .pdf file, or the\n"
    "                    readings to a .csv file, and exits; needs no display.\n"
    "                    - (or -.png, -.csv, ...) writes to standard output\n"
    "  --format FORMAT   png, svg, pdf or csv: the export's format whatever\n"
    "                    FILE's name ends in (needed with --export -)\n"
    "  --run N           only run N (1 = the first in the file, counted on\n"
    "                    through the files that follow)\n"
    "  --size WxH        the picture's size in pixels (default 1200x700)\n"
    "  --help            this text\n"
    "  --version         the program's version\n"
    "\n"
    "On the chart: the mouse wheel zooms in and out, a drag zooms into the\n"
    "marked span, Shift+drag or the middle button pans, the right button zooms\n"
    "out, Home shows everything.\n";

struct TOptions {
    QStringList LogPaths;
    QString Export;
    // png, svg, pdf or csv.
    QString Format;
    int Run = 0; // 1-based; 0: every run
    QSize Size{1200, 700};
    bool Help = false;
    bool Version = false;
};

int UsageError(const std::string& message) {
    std::fprintf(stderr, "hv5plot: %s\n%s", message.c_str(), Usage);
    return 2;
}

bool WholeNumber(const char* text, long low, long high, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && value >= low && value <= high;
}

// 0 when the options are good, else the exit code. CLI11 takes the words
// apart (--opt VALUE, --opt=VALUE, unknown options, missing values); the
// values are checked here, with the program's own messages.
int ParseOptions(int argc, char** argv, TOptions& options) {
    CLI::App app("hv5plot");
    app.set_help_flag();
    std::string exportPath;
    std::string format;
    std::string run;
    std::string size;
    std::vector<std::string> logs;
    app.add_flag("-h,--help", options.Help);
    app.add_flag("--version", options.Version);
    auto* exportOption = app.add_option("--export", exportPath);
    auto* formatOption = app.add_option("--format", format);
    auto* runOption = app.add_option("--run", run);
    auto* sizeOption = app.add_option("--size", size);
    app.add_option("logs", logs);
    app.allow_extras(false);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return UsageError(error.what());
    }
    const auto known = [](const QString& name) {
        return name == QStringLiteral("png") || name == QStringLiteral("svg") ||
               name == QStringLiteral("pdf") || name == QStringLiteral("csv");
    };
    if (*formatOption) {
        if (!*exportOption)
            return UsageError("--format goes with --export");
        options.Format = QString::fromLocal8Bit(format.c_str()).toLower();
        if (!known(options.Format))
            return UsageError("--format is png, svg, pdf or csv");
    }
    if (*exportOption) {
        if (exportPath.empty())
            return UsageError("--export needs a file name");
        options.Export = QString::fromLocal8Bit(exportPath.c_str());
        if (options.Format.isEmpty())
            options.Format = QFileInfo(options.Export).suffix().toLower();
        if (options.Export == Plot::StdinPath && !*formatOption)
            return UsageError("--export - needs --format (png, svg, pdf or csv)");
        if (!known(options.Format))
            return UsageError("--export writes only .png, .svg, .pdf and .csv files");
        if (options.Format == QStringLiteral("svg") && !Plot::CanWriteSvg())
            return UsageError("this build of hv5plot writes no .svg files (it has no Qt Svg)");
    }
    if (*runOption) {
        long number;
        if (!WholeNumber(run.c_str(), 1, 1'000'000'000, number))
            return UsageError("--run needs a run number (1, 2, ...)");
        options.Run = static_cast<int>(number);
    }
    if (*sizeOption) {
        const std::size_t x = size.find_first_of("xX");
        long width;
        long height;
        if (x == std::string::npos || !WholeNumber(size.substr(0, x).c_str(), 100, 10000, width) ||
            !WholeNumber(size.substr(x + 1).c_str(), 100, 10000, height))
            return UsageError("--size needs a size WxH, 100 to 10000 pixels each");
        options.Size = QSize(static_cast<int>(width), static_cast<int>(height));
    }
    for (const std::string& log : logs)
        options.LogPaths.append(QString::fromLocal8Bit(log.c_str()));
    if (options.LogPaths.isEmpty())
        options.LogPaths.append(QStringLiteral("temp.log"));
    if (options.LogPaths.count(Plot::StdinPath) > 1)
        return UsageError("standard input (-) can be read once");
    if (options.LogPaths.size() > 1 && options.Format == QStringLiteral("csv"))
        return UsageError("--export to a .csv file takes one log file");
    return 0;
}

// Whether path names the same file as input (the same device and inode, so
// also through a link or another spelling). A file that does not exist yet
// is no input.
bool SameFile(const QString& path, const QString& input) {
    const auto native = [](const QString& name) {
#ifdef _WIN32
        return std::filesystem::path(name.toStdWString());
#else
        return std::filesystem::path(QFile::encodeName(name).toStdString());
#endif
    };
    std::error_code error;
    const bool same = std::filesystem::equivalent(native(path), native(input), error);
    return same && !error;
}

// An export says nothing but its own messages: Qt's notes on what an
// offscreen platform lacks (a runtime folder, window size hints) mean
// nothing for a file. Its critical and fatal messages still go out.
QtMessageHandler QtDefaultHandler = nullptr;

void ExportMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        QtDefaultHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (const int bad = ParseOptions(argc, argv, options))
        return bad;
    if (options.Help) {
        std::fputs(Usage, stdout);
        std::fputs(Help, stdout);
        return 0;
    }
    if (options.Version) {
        std::puts("hv5plot " HV5_VERSION);
        return 0;
    }
    if (options.Export.isEmpty()) {
        if (const int noDisplay = Vcl::CheckDisplay(argc, argv, "hv5plot"); noDisplay >= 0)
            return noDisplay;
        return Vcl::RunApplication(argc, argv, [&] {
            auto* form = new TPlotForm(options.LogPaths);
            // The window first; a year's log takes a while to read.
            form->OpenInBackground(options.Run - 1);
            form->Follow();
            return form;
        });
    }

    for (const QString& log : options.LogPaths)
        if (log != Plot::StdinPath && !Plot::IsStandardOutput(options.Export) &&
            SameFile(options.Export, log)) {
            std::fprintf(stderr,
                         "hv5plot: %s is the log file read; the export would overwrite it\n",
                         QDir::toNativeSeparators(options.Export).toLocal8Bit().constData());
            return 2;
        }
#ifndef _WIN32
    // An export needs no display: over ssh, in cron, in CI. (A Windows
    // session always has its desktop, and the static Windows build carries
    // only its own platform.)
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QtDefaultHandler = qInstallMessageHandler(ExportMessages);
    Vcl::TApplication application(argc, argv);
    TPlotForm form(options.LogPaths);
    if (!form.Open()) {
        for (const Plot::TLogFile* file : form.Files)
            if (!file->ErrorText().isEmpty() || !file->Exists())
                std::fprintf(stderr, "hv5plot: cannot open %s: %s\n",
                             QDir::toNativeSeparators(file->Path()).toLocal8Bit().constData(),
                             file->ErrorText().toLocal8Bit().constData());
        return 1;
    }
    std::size_t runs = 0;
    std::size_t skipped = 0;
    for (const Plot::TLogFile* file : form.Files) {
        runs += file->Runs().size();
        skipped += file->Parser().Skipped();
    }
    if (options.Run > static_cast<int>(runs)) {
        std::fprintf(stderr, "hv5plot: the file holds %zu run(s)\n", runs);
        return 2;
    }
    if (options.Run > 0)
        form.ShowRun(options.Run - 1);
    if (skipped > 0)
        std::fprintf(stderr, "hv5plot: skipped %zu %s that could not be read\n", skipped,
                     skipped == 1 ? "line" : "lines");
    QString error;
    QByteArray bytes;
    bool written = true;
    if (options.Format == QStringLiteral("csv")) {
        bytes = Plot::CsvText(form.File->Runs(), options.Run - 1);
    } else if (!form.PictureBytes(options.Format, options.Size, bytes)) {
        error = QStringLiteral("cannot draw the chart as ") + options.Format;
        written = false;
    }
    written = written && Plot::WriteExport(options.Export, bytes, error);
    if (!written) {
        std::fprintf(stderr, "hv5plot: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
