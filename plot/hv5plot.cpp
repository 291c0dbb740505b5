// hv5plot: temp.log of hv5panel (or hv5ctl watch) as a chart, followed while
// it grows; or, with --export, a picture or CSV of it without a display.
#include "application.h"
#include "csvexport.h"
#include "plotform.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const Usage =
    "Użycie: hv5plot [--export PLIK] [--run N] [--size SZERxWYS] [PLIK_LOGU]\n";

const char* const Help =
    "Pokazuje dziennik temperatury regulatora HV5 (temp.log) jako wykres i\n"
    "śledzi odczyty dopisywane do niego. Bez PLIKU_LOGU otwiera temp.log w\n"
    "bieżącym katalogu.\n"
    "\n"
    "  --export PLIK     zapisuje wykres do pliku .png lub .svg albo odczyty do\n"
    "                    pliku .csv i kończy pracę; nie potrzebuje ekranu\n"
    "  --run N           tylko przebieg N (1 = pierwszy w pliku)\n"
    "  --size SZERxWYS   rozmiar obrazu w pikselach (domyślnie 1200x700)\n"
    "  --help            ten opis\n"
    "  --version         wersja programu\n"
    "\n"
    "Na wykresie: kółko myszy powiększa i pomniejsza, przeciągnięcie powiększa\n"
    "zaznaczony odcinek, Shift+przeciągnięcie lub środkowy przycisk przesuwa,\n"
    "prawy przycisk pomniejsza, Home pokazuje całość.\n";

struct TOptions {
    QString LogPath = QStringLiteral("temp.log");
    QString Export;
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

// 0 when the options are good, else the exit code.
int ParseOptions(int argc, char** argv, TOptions& options) {
    bool havePath = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::string value;
        bool inlineValue = false;
        if (option.rfind("--", 0) == 0 && option.find('=') != std::string::npos) {
            value = option.substr(option.find('=') + 1);
            option = option.substr(0, option.find('='));
            inlineValue = true;
        }
        const auto takeValue = [&]() -> bool {
            if (inlineValue)
                return true;
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            return true;
        };
        if (option == "--help" || option == "-h") {
            options.Help = true;
        } else if (option == "--version") {
            options.Version = true;
        } else if (option == "--export") {
            if (!takeValue() || value.empty())
                return UsageError("--export wymaga nazwy pliku");
            options.Export = QString::fromLocal8Bit(value.c_str());
            const QString suffix = QFileInfo(options.Export).suffix().toLower();
            if (suffix != QStringLiteral("png") && suffix != QStringLiteral("svg") &&
                suffix != QStringLiteral("csv"))
                return UsageError("--export zapisuje tylko pliki .png, .svg i .csv");
        } else if (option == "--run") {
            long run;
            if (!takeValue() || !WholeNumber(value.c_str(), 1, 1'000'000'000, run))
                return UsageError("--run wymaga numeru przebiegu (1, 2, ...)");
            options.Run = static_cast<int>(run);
        } else if (option == "--size") {
            const std::size_t x = takeValue() ? value.find_first_of("xX") : std::string::npos;
            long width;
            long height;
            if (x == std::string::npos ||
                !WholeNumber(value.substr(0, x).c_str(), 100, 10000, width) ||
                !WholeNumber(value.substr(x + 1).c_str(), 100, 10000, height))
                return UsageError("--size wymaga rozmiaru SZERxWYS, od 100 do 10000 pikseli");
            options.Size = QSize(static_cast<int>(width), static_cast<int>(height));
        } else if (option.size() > 1 && option[0] == '-') {
            return UsageError("nieznana opcja " + option);
        } else {
            if (havePath)
                return UsageError("tylko jeden plik logu");
            options.LogPath = QString::fromLocal8Bit(argv[i]);
            havePath = true;
        }
    }
    return 0;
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
        return Vcl::RunApplication(argc, argv, [&] {
            auto* form = new TPlotForm(options.LogPath);
            form->Open();
            if (options.Run > 0 && options.Run <= static_cast<int>(form->File->Runs().size()))
                form->ShowRun(options.Run - 1);
            form->Follow();
            return form;
        });
    }

#ifndef _WIN32
    // An export needs no display: over ssh, in cron, in CI. (A Windows
    // session always has its desktop, and the static Windows build carries
    // only its own platform.)
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    Vcl::TApplication application(argc, argv);
    TPlotForm form(options.LogPath);
    if (!form.Open()) {
        std::fprintf(stderr, "hv5plot: nie można otworzyć pliku %s: %s\n",
                     QDir::toNativeSeparators(form.File->Path()).toLocal8Bit().constData(),
                     form.File->ErrorText().toLocal8Bit().constData());
        return 1;
    }
    const std::size_t runs = form.File->Runs().size();
    if (options.Run > static_cast<int>(runs)) {
        std::fprintf(stderr, "hv5plot: w pliku jest przebiegów: %zu\n", runs);
        return 2;
    }
    if (options.Run > 0)
        form.ShowRun(options.Run - 1);
    if (form.File->Parser().Skipped() > 0)
        std::fprintf(stderr, "hv5plot: %s\n",
                     SkippedText(form.File->Parser().Skipped()).toLocal8Bit().constData());
    QString error;
    const bool written =
        QFileInfo(options.Export).suffix().toLower() == QStringLiteral("csv")
            ? Plot::ExportCsv(form.File->Runs(), options.Run - 1, options.Export, error)
            : form.ExportPicture(options.Export, options.Size, error);
    if (!written) {
        std::fprintf(stderr, "hv5plot: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
