// SPDX-License-Identifier: GPL-3.0-or-later
// hv5plot: temp.log of hv5panel (or hv5ctl watch) as a chart, followed while
// it grows; or, with --export, a picture or CSV of it without a display.
#include "plot/csvexport.h"
#include "plot/plotform.h"
#include "plot/runstats.h"
#include "plot/svgpicture.h"
#include "plot/xlsxexport.h"
#include "vcl/application.h"
#include "vcl/commandline.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The command line speaks English, as every HV5 tool's does; the window
// stays Polish.
const char* const Usage = "usage: hv5plot [--export FILE [--format FORMAT] [--csv-style STYLE]]\n"
                          "               [--stats [--json]] [--run N] [--from TIME] [--to TIME]\n"
                          "               [--band LOW:HIGH] [--size WxH] [LOG_FILE...]\n";

// main prints this after Usage for --help. The defaults named here are set elsewhere: the size and
// the CSV style in TOptions, temp.log in ParseOptions.
const char* const Help =
    "Shows the HV5 temperature controller's log (temp.log) as a chart and\n"
    "follows the readings appended to it. Without LOG_FILE it opens temp.log\n"
    "in the current folder. Several log files are drawn in one chart, each in\n"
    "its own colour; - reads a log from standard input. A log may also be the\n"
    "CSV file of hv5ctl (watch --csv, program run): its set temperature is drawn\n"
    "as a stepped line, a program's segments as shaded spans.\n"
    "\n"
    "  --export FILE     writes the chart to a .png, .svg or .pdf file, or the\n"
    "                    readings to a .csv file or an .xlsx workbook (a sheet\n"
    "                    per run and one of figures), and exits; needs no\n"
    "                    display.\n"
    "                    - (or -.png, -.csv, ...) writes to standard output\n"
    "  --format FORMAT   png, svg, pdf, csv or xlsx: the export's format whatever\n"
    "                    FILE's name ends in (needed with --export -)\n"
    "  --csv-style STYLE plain (the default: \",\" between fields, \".\" decimals,\n"
    "                    ISO 8601 times with their offset) or pl (for a Polish\n"
    "                    spreadsheet: \";\", decimal commas, local times that\n"
    "                    Excel and LibreOffice read as dates, a UTF-8 BOM)\n"
    "  --stats           writes the figures of each run and of all of them\n"
    "                    (first and last reading, readings, failed ones, lowest,\n"
    "                    highest, mean; with --band the time within the band and\n"
    "                    the longest time outside it) and exits\n"
    "  --json            --stats as JSON\n"
    "  --run N           only run N (1 = the first in the file, counted on\n"
    "                    through the files that follow)\n"
    "  --from TIME       only from TIME on, or up to TIME: a date and time as\n"
    "  --to TIME         2026-12-22T14:03:21+01:00 (without an offset, local\n"
    "                    time); for --export (the picture's span, the rows\n"
    "                    written) and --stats\n"
    "  --band LOW:HIGH   a band of temperatures, drawn on the chart and counted\n"
    "                    by --stats (e.g. 119.5:120.5)\n"
    "  --size WxH        the picture's size in pixels (default 1200x700)\n"
    "  --help            this text\n"
    "  --version         the program's version\n"
    "\n"
    "On the chart: the mouse wheel zooms in and out, a drag zooms into the\n"
    "marked span, Shift+drag or the middle button pans, the right button zooms\n"
    "out, Home shows everything.\n";

// Filled by ParseOptions and read by main and WriteStats. An empty Export without Stats means the
// window; Export and Stats together are refused.
struct TOptions {
    QStringList LogPaths;
    QString Export;
    // png, svg, pdf or csv.
    QString Format;
    // The form and the CSV export are given Run - 1, so 0 reaches them as -1.
    int Run = 0; // 1-based; 0: every run
    QSize Size{1200, 700};
    Plot::TCsvStyle CsvStyle = Plot::TCsvStyle::Plain;
    bool Stats = false;
    bool Json = false;
    // Milliseconds since the epoch; NaN: not given.
    double FromMs = std::numeric_limits<double>::quiet_NaN();
    // A missing bound needs no flag of its own: comparisons with NaN are false, and where a span
    // is needed the missing end becomes an infinity or the form's own.
    double ToMs = std::numeric_limits<double>::quiet_NaN();
    std::optional<Plot::TBand> Band;
    bool Help = false;
    bool Version = false;
};

// Returns the exit code 2, so that a failed check can report and leave in one statement. Failures
// in reading or writing exit with 1 instead.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "hv5plot: %s\n%s", message.c_str(), Usage);
    return 2;
}

// strtol reports overflow only through errno, which it does not clear, hence the reset before the
// call. end == text means that no digits were found, and a character left at end refuses "12a".
// value is written even when the result is false.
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
    // Takes away the help option that CLI11 brings along, so that -h and --help can be a plain
    // flag and main prints the program's own text.
    app.set_help_flag();
    std::string exportPath;
    std::string format;
    std::string run;
    std::string size;
    std::vector<std::string> logs;
    std::string csvStyle;
    std::string from;
    std::string to;
    std::string band;
    // Only noted here: main acts on --help and --version after all checks, so a bad option beside
    // them still ends in an error.
    app.add_flag("-h,--help", options.Help);
    app.add_flag("--stats", options.Stats);
    app.add_flag("--json", options.Json);
    auto* csvStyleOption = app.add_option("--csv-style", csvStyle);
    auto* fromOption = app.add_option("--from", from);
    auto* toOption = app.add_option("--to", to);
    auto* bandOption = app.add_option("--band", band);
    app.add_flag("--version", options.Version);
    auto* exportOption = app.add_option("--export", exportPath);
    auto* formatOption = app.add_option("--format", format);
    auto* runOption = app.add_option("--run", run);
    auto* sizeOption = app.add_option("--size", size);
    app.add_option("logs", logs);
    // An unknown option then makes parse throw instead of being passed over.
    app.allow_extras(false);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return UsageError(error.what());
    }
    const auto known = [](const QString& name) {
        return name == QStringLiteral("png") || name == QStringLiteral("svg") ||
               name == QStringLiteral("pdf") || name == QStringLiteral("csv") ||
               name == QStringLiteral("xlsx");
    };
    // An option is true when it was given on the command line, whatever its value, so an empty
    // value can be told from a missing option.
    if (*formatOption) {
        if (!*exportOption)
            return UsageError("--format goes with --export");
        options.Format = QString::fromLocal8Bit(format.c_str()).toLower();
        if (!known(options.Format))
            return UsageError("--format is png, svg, pdf, csv or xlsx");
    }
    if (*exportOption) {
        if (exportPath.empty())
            return UsageError("--export needs a file name");
        options.Export = QString::fromLocal8Bit(exportPath.c_str());
        // --format wins over the name's ending. Without it "chart.PNG" gives png, and "-.png"
        // gives png for standard output.
        if (options.Format.isEmpty())
            options.Format = QFileInfo(options.Export).suffix().toLower();
        // A bare - has no suffix to take a format from. This test stands before the next one so
        // that the message names the option that is missing.
        if (options.Export == Plot::StdinPath && !*formatOption)
            return UsageError("--export - needs --format (png, svg, pdf, csv or xlsx)");
        if (!known(options.Format))
            return UsageError("--export writes only .png, .svg, .pdf, .csv and .xlsx files");
        if (options.Format == QStringLiteral("svg") && !Plot::CanWriteSvg())
            return UsageError("this build of hv5plot writes no .svg files (it has no Qt Svg)");
    }
    if (options.Stats && *exportOption)
        return UsageError("--stats writes the figures alone: leave out --export");
    if (options.Json && !options.Stats)
        return UsageError("--json goes with --stats");
    // Format is filled only together with --export, so asking for csv here also refuses
    // --csv-style without an export.
    if (*csvStyleOption) {
        const auto style = Plot::CsvStyleNamed(QString::fromStdString(csvStyle));
        if (!style)
            return UsageError("--csv-style is plain or pl");
        if (options.Format != QStringLiteral("csv"))
            return UsageError("--csv-style goes with --export to a .csv file");
        options.CsvStyle = *style;
    }
    // Both bounds go through the same checks; each tuple ties an option to its text and to the
    // field it fills.
    for (auto [option, text, ms] : {std::tuple(fromOption, &from, &options.FromMs),
                                    std::tuple(toOption, &to, &options.ToMs)}) {
        if (!*option)
            continue;
        if (!*exportOption && !options.Stats)
            return UsageError(option->get_name() + " goes with --export or --stats");
        qint64 moment;
        if (!Plot::ParseIsoMoment(*text, moment))
            return UsageError(option->get_name() +
                              " needs a date and time: 2026-12-22T14:03:21+01:00");
        *ms = static_cast<double>(moment);
    }
    // False as soon as one of the two is NaN, so a single bound passes. Equal bounds are refused.
    if (options.FromMs >= options.ToMs)
        return UsageError("--from must lie before --to");
    if (*bandOption) {
        options.Band = Plot::ParseBand(QString::fromStdString(band));
        if (!options.Band)
            return UsageError("--band needs LOW:HIGH in degrees, LOW up to HIGH (119.5:120.5)");
    }
    // The upper limit keeps the number within an int. Whether there is such a run is known only
    // after the files are read, so main checks that.
    if (*runOption) {
        long number;
        if (!WholeNumber(run.c_str(), 1, 1'000'000'000, number))
            return UsageError("--run needs a run number (1, 2, ...)");
        options.Run = static_cast<int>(number);
    }
    if (*sizeOption) {
        // Cut at the first x: "1200x700" gives 1200 and 700, while "800x600x2" leaves "600x2",
        // which WholeNumber refuses.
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
    // Filled in before the checks below, so from here on the list has at least one entry.
    if (options.LogPaths.isEmpty())
        options.LogPaths.append(QStringLiteral("temp.log"));
    // Standard input is used up by its first reader; a second log from it would find nothing.
    if (options.LogPaths.count(Plot::StdinPath) > 1)
        return UsageError("standard input (-) can be read once");
    // main writes csv and xlsx from form.File alone, so further logs would be left out of the
    // export without a word. Pictures and --stats take several.
    if (options.LogPaths.size() > 1 &&
        (options.Format == QStringLiteral("csv") || options.Format == QStringLiteral("xlsx")))
        return UsageError("--export to a ." + options.Format.toStdString() +
                          " file takes one log file");
    return 0;
}

// Whether path names the same file as input (the same device and inode, so
// also through a link or another spelling). A file that does not exist yet
// is no input.
bool SameFile(const QString& path, const QString& input) {
    // Windows paths are wide characters; elsewhere encodeName gives the bytes that Qt itself uses
    // for a file name.
    const auto native = [](const QString& name) {
#ifdef _WIN32
        return std::filesystem::path(name.toStdWString());
#else
        return std::filesystem::path(QFile::encodeName(name).toStdString());
#endif
    };
    std::error_code error;
    // With an error code given, equivalent reports a missing file there instead of throwing; that
    // error counts as not the same file.
    const bool same = std::filesystem::equivalent(native(path), native(input), error);
    return same && !error;
}

// An export says nothing but its own messages: Qt's notes on what an
// offscreen platform lacks (a runtime folder, window size hints) mean
// nothing for a file. Its critical and fatal messages still go out.
QtMessageHandler QtDefaultHandler = nullptr;

// Passes on to the handler that main got back when it installed this one, so QtDefaultHandler has
// to be set before a critical message comes.
void ExportMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        QtDefaultHandler(type, context, message);
}

// The figures of the runs chosen, in English (text) or as JSON.
int WriteStats(const TPlotForm& form, const TOptions& options) {
    // One row of the result: the run's number, its file's name and its figures. The rows are
    // gathered first and written later, as text or as JSON.
    struct TEntry {
        std::size_t Number;
        QString File;
        Plot::TFigures Figures;
    };
    std::vector<TEntry> entries;
    Plot::TFigures whole;
    // Set here so that the whole has its band figures even when no run has a reading in the span.
    whole.Banded = options.Band.has_value();
    // A bound not given becomes an infinity, so RunFigures gets a plain span in either case.
    const double from =
        std::isnan(options.FromMs) ? -std::numeric_limits<double>::infinity() : options.FromMs;
    const double to =
        std::isnan(options.ToMs) ? std::numeric_limits<double>::infinity() : options.ToMs;
    std::size_t number = 0;
    for (const Plot::TLogFile* file : form.Files)
        for (const Plot::TRun& run : file->Runs()) {
            // Counted before a run is left out, and on through the files, so the numbers agree
            // with --run: if the first file has three runs, the second file's first is 4.
            ++number;
            if (options.Run > 0 && static_cast<std::size_t>(options.Run) != number)
                continue;
            const Plot::TFigures figures = Plot::RunFigures(run, options.Band, from, to);
            // A run without readings between from and to gets no entry and adds nothing to the
            // whole.
            if (figures.Readings == 0)
                continue;
            entries.push_back({number, Plot::LogName(file->Path()), figures});
            Plot::AddFigures(whole, figures);
        }
    const auto moment = [](qint64 ms) { return Plot::IsoLocalText(ms).toStdString(); };
    // The scale is a power of ten: 119.56789 with 1000 gives 119.568, with 100 it gives 119.57.
    const auto rounded = [](double value, double scale) {
        return std::round(value * scale) / scale;
    };
    if (options.Json) {
        using nlohmann::json;
        const auto figuresJson = [&](const Plot::TFigures& f) {
            json out;
            // Values that do not exist are written as null instead of being left out, so each run
            // has the same keys.
            out["first"] = f.Readings > 0 ? json(moment(f.FirstMs)) : json(nullptr);
            out["last"] = f.Readings > 0 ? json(moment(f.LastMs)) : json(nullptr);
            out["readings"] = f.Readings;
            out["failed"] = f.Failed;
            // A run may have readings that all failed; it then has a first and a last moment but
            // no temperatures, so these three ask for Good().
            out["lowest"] = f.Good() > 0 ? json(rounded(f.Lowest, 1000)) : json(nullptr);
            out["highest"] = f.Good() > 0 ? json(rounded(f.Highest, 1000)) : json(nullptr);
            out["mean"] = f.Good() > 0 ? json(rounded(f.Mean(), 100)) : json(nullptr);
            out["in_band_s"] = f.Banded ? json(std::llround(f.InBandS)) : json(nullptr);
            out["longest_outside_s"] =
                f.Banded ? json(std::llround(f.LongestOutsideS)) : json(nullptr);
            return out;
        };
        json out;
        out["band"] = options.Band ? json{{"low", options.Band->Low}, {"high", options.Band->High}}
                                   : json(nullptr);
        out["from"] = std::isnan(options.FromMs)
                          ? json(nullptr)
                          : json(moment(static_cast<qint64>(options.FromMs)));
        out["to"] = std::isnan(options.ToMs) ? json(nullptr)
                                             : json(moment(static_cast<qint64>(options.ToMs)));
        out["runs"] = json::array();
        for (const TEntry& entry : entries) {
            json run = figuresJson(entry.Figures);
            run["run"] = entry.Number;
            run["file"] = entry.File.toStdString();
            out["runs"].push_back(run);
        }
        out["whole"] = figuresJson(whole);
        std::puts(out.dump(2).c_str());
    } else {
        const auto block = [&](const std::string& title, const Plot::TFigures& f) {
            std::printf("%s\n", title.c_str());
            const auto line = [](const char* name, const std::string& value) {
                // The names are padded to 17 characters, which the longest, "longest outside" with
                // 15, fits; a longer one would push its value out of the column.
                std::printf("  %-17s %s\n", name, value.c_str());
            };
            const auto number = [](double value, int decimals) {
                char text[64];
                // to_chars writes a decimal point whatever the locale, but no closing zero, so the
                // string's end is taken from result.ptr.
                const auto result = std::to_chars(text, text + sizeof text, value,
                                                  std::chars_format::fixed, decimals);
                return std::string(text, result.ptr);
            };
            const auto duration = [&](double seconds) {
                // Whole seconds first, for a reader that computes with them, then the same span as
                // DurationText words it.
                return std::to_string(std::llround(seconds)) + " s (" +
                       Plot::DurationText(seconds).toStdString() + ")";
            };
            line("first", f.Readings > 0 ? moment(f.FirstMs) : "-");
            line("last", f.Readings > 0 ? moment(f.LastMs) : "-");
            line("readings", std::to_string(f.Readings));
            line("failed", std::to_string(f.Failed));
            line("lowest", f.Good() > 0 ? number(f.Lowest, 1) : "-");
            line("highest", f.Good() > 0 ? number(f.Highest, 1) : "-");
            line("mean", f.Good() > 0 ? number(f.Mean(), 2) : "-");
            if (f.Banded) {
                line("in band", duration(f.InBandS));
                line("longest outside", duration(f.LongestOutsideS));
            }
        };
        if (options.Band)
            std::printf("band %g to %g degrees\n\n", options.Band->Low, options.Band->High);
        for (const TEntry& entry : entries) {
            block("run " + std::to_string(entry.Number) + " (" + entry.File.toStdString() + ")",
                  entry.Figures);
            std::putchar('\n');
        }
        block("whole", whole);
    }
    // Output is buffered, so a full disk or a closed pipe may show only at this flush; without it
    // the exit code would be 0 for figures that never arrived.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "hv5plot: cannot write to standard output\n");
        return 1;
    }
    return 0;
}

} // namespace

// Three ways lead on from the options: help or version text, the window, or work without a display
// (--stats and --export). The last reads all logs first, checks --run against them, and then
// writes either the figures or one export. Exit codes are 0 for done, 1 for a failed read or write
// and 2 for a wrong command line.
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
    // Neither an export nor figures were asked for, so the window opens; all that follows this
    // block runs without one.
    if (options.Export.isEmpty() && !options.Stats) {
        // A value from 0 up is an exit code to leave with; a negative one means to go on.
        if (const int noDisplay = Vcl::CheckDisplay(argc, argv, "hv5plot"); noDisplay >= 0)
            return noDisplay;
        // The lambda refers to options in main, which stays alive as main returns only when
        // RunApplication does. It hands the new form over as a plain pointer.
        return Vcl::RunApplication(argc, argv, [&] {
            auto* form = new TPlotForm(options.LogPaths);
            if (options.Band)
                form->SetBand(options.Band);
            // The window first; a year's log takes a while to read.
            form->OpenInBackground(options.Run - 1);
            form->Follow();
            return form;
        });
    }

    // Tested before anything is opened or written. Standard input and output are left out, as they
    // are no paths to compare.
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
    // Installed before the application is made, since the platform's notes can come while it
    // starts. The call returns the handler that was in place, which ExportMessages needs.
    QtDefaultHandler = qInstallMessageHandler(ExportMessages);
    Vcl::TApplication application(argc, argv);
    // Declared after application and therefore destroyed before it.
    TPlotForm form(options.LogPaths);
    if (!form.Open()) {
        // Several logs may be named, so only those that are missing or have an error text are
        // reported.
        for (const Plot::TLogFile* file : form.Files)
            if (!file->ErrorText().isEmpty() || !file->Exists())
                std::fprintf(stderr, "hv5plot: cannot open %s: %s\n",
                             QDir::toNativeSeparators(file->Path()).toLocal8Bit().constData(),
                             file->ErrorText().toLocal8Bit().constData());
        return 1;
    }
    // Summed over all files, as --run counts on from one file to the next.
    std::size_t runs = 0;
    std::size_t skipped = 0;
    for (const Plot::TLogFile* file : form.Files) {
        runs += file->Runs().size();
        skipped += file->Parser().Skipped();
    }
    // Refused here with the number of runs at hand; past this point Run is 0 or names a run that
    // was read.
    if (options.Run > static_cast<int>(runs)) {
        std::fprintf(stderr, "hv5plot: the file holds %zu run(s)\n", runs);
        return 2;
    }
    if (options.Run > 0)
        form.ShowRun(options.Run - 1);
    // Goes to standard error, so that an export or figures on standard output stay unmixed, and
    // does not change the exit code.
    if (skipped > 0)
        std::fprintf(stderr, "hv5plot: skipped %zu %s that could not be read\n", skipped,
                     skipped == 1 ? "line" : "lines");
    // Leaves before the band and span are set on the form: WriteStats takes both from options.
    if (options.Stats)
        return WriteStats(form, options);
    form.SetBand(options.Band);
    // With only one bound given, the other end stays where the form has it; with none, the span is
    // left alone.
    if (!std::isnan(options.FromMs) || !std::isnan(options.ToMs))
        form.SetSpan(std::isnan(options.FromMs) ? form.FromMs() : options.FromMs,
                     std::isnan(options.ToMs) ? form.ToMs() : options.ToMs);
    QString error;
    QByteArray bytes;
    bool written = true;
    if (options.Format == QStringLiteral("csv")) {
        // Written as it is made: a year's text is never whole in memory.
        const Plot::TLogReader& log = form.File->Parser();
        // The run's number goes in counted from 0, and the extras as null when the log has none.
        const std::vector<Plot::TCsvRun> runs =
            Plot::CsvRunsOf(log.Runs(), options.Run - 1, log.HasExtras() ? &log.Extras() : nullptr);
        // WriteExportWith calls this with the place to write to, so the rows go out piece by
        // piece. It refers to runs and options, which outlive the call.
        const auto produce = [&](const Platform::TPieceWriter& write) {
            return Plot::WriteCsvRows(
                runs, options.CsvStyle,
                std::isnan(options.FromMs) ? -std::numeric_limits<double>::infinity()
                                           : options.FromMs,
                std::isnan(options.ToMs) ? std::numeric_limits<double>::infinity() : options.ToMs,
                false, log.HasExtras(), write);
        };
        if (!Plot::WriteExportWith(options.Export, produce, error)) {
            std::fprintf(stderr, "hv5plot: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
        return 0;
    } else if (options.Format == QStringLiteral("xlsx")) {
        const Plot::TLogReader& log = form.File->Parser();
        std::vector<Plot::TCsvRun> runs;
        // The number stored is r + 1 even when a single run is chosen, so run 3 is still called 3
        // in the workbook. The entries hold pointers into the log's runs, which must not change
        // before ExportXlsx is done.
        for (std::size_t r = 0; r < log.Runs().size(); ++r)
            if (options.Run <= 0 || static_cast<std::size_t>(options.Run - 1) == r)
                runs.push_back(
                    {r + 1, &log.Runs()[r], log.ExtrasOf(r), Plot::LogName(form.File->Path())});
        // Missing bounds become infinities here too; the band goes along because the workbook has
        // a sheet of figures.
        const bool done = Plot::ExportXlsx(
            runs,
            std::isnan(options.FromMs) ? -std::numeric_limits<double>::infinity() : options.FromMs,
            std::isnan(options.ToMs) ? std::numeric_limits<double>::infinity() : options.ToMs,
            options.Band, log.HasExtras(), options.Export, error);
        if (!done) {
            std::fprintf(stderr, "hv5plot: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
        return 0;
    } else if (!form.PictureBytes(options.Format, options.Size, bytes)) {
        // Reached for png, svg and pdf. The message is set here because PictureBytes returns only
        // whether it could draw.
        error = QStringLiteral("cannot draw the chart as ") + options.Format;
        written = false;
    }
    // After a failed drawing WriteExport is not called, so no empty file is left behind and the
    // message set above is the one printed.
    written = written && Plot::WriteExport(options.Export, bytes, error);
    if (!written) {
        std::fprintf(stderr, "hv5plot: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
