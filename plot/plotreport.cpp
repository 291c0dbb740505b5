// SPDX-License-Identifier: GPL-3.0-or-later
// What the window gives to a report: the figures of the runs shown beside
// the chart, the band of temperatures, the set temperature and a program's
// segments drawn, and the view exported, printed or copied.
#include "plot/plotform.h"

#include "plot/chartdata.h"
#include "plot/svgpicture.h"
#include "plot/xlsxexport.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Columns of runs beside the chart, besides the one of all of them.
constexpr std::size_t MaxFigureColumns = 3;
// Rows of runs on a printed page, besides the one of all of them.
constexpr std::size_t MaxPrintedRuns = 12;
// Segments drawn with their names while so many at most are in view.
constexpr qsizetype MaxNamedSegments = 60;
const QColor SetpointColor(0x60, 0x60, 0x60);

QString Moment(qint64 ms) {
    return Plot::MomentText(ms, "dd.MM.yyyy HH:mm:ss");
}

// Beside the chart, where room is short: without the year.
QString ShortMoment(qint64 ms) {
    return Plot::MomentText(ms, "dd.MM HH:mm:ss");
}

// The figures' names and their texts, as the window and the page show them.
struct TFigureText {
    // The names hold UTF-8 bytes, so readers turn them into text with QString::fromUtf8. Text is a
    // plain function pointer, so the lambdas in the table below can't capture anything.
    const char* Name;
    QString (*Text)(const Plot::TFigures&);
};

// The text argument is built before this is called, so a figure's formatting runs even where the
// dash ends up shown.
QString OrDash(bool known, const QString& text) {
    return known ? text : QStringLiteral("–");
}

// The order matters: ShowFigures treats rows 0 and 1 as moments and shortens them, and PrintTo
// gives the first two columns the wider moment cells. A new figure goes after those two. PrintTo
// also strips the exact suffix " [st C]" from the names for its headings.
const TFigureText FigureTexts[] = {
    {"Pierwszy odczyt",
     [](const Plot::TFigures& f) { return OrDash(f.Readings > 0, Moment(f.FirstMs)); }},
    {"Ostatni odczyt",
     [](const Plot::TFigures& f) { return OrDash(f.Readings > 0, Moment(f.LastMs)); }},
    {"Odczyty", [](const Plot::TFigures& f) { return QLocale().toString(qulonglong(f.Readings)); }},
    {"Błędne odczyty",
     [](const Plot::TFigures& f) { return QLocale().toString(qulonglong(f.Failed)); }},
    {"Najniższa [st C]",
     [](const Plot::TFigures& f) { return OrDash(f.Good() > 0, Plot::TemperatureText(f.Lowest)); }},
    {"Najwyższa [st C]",
     [](const Plot::TFigures& f) {
         return OrDash(f.Good() > 0, Plot::TemperatureText(f.Highest));
     }},
    {"Średnia [st C]",
     [](const Plot::TFigures& f) {
         // Rounded to hundredths before formatting: 21.456 becomes 2145.6, then 2146, then 21.46.
         return OrDash(f.Good() > 0, QLocale().toString(std::round(f.Mean() * 100) / 100, 'f', 2));
     }},
    {"W paśmie",
     [](const Plot::TFigures& f) { return OrDash(f.Banded, Plot::DurationText(f.InBandS)); }},
    {"Najdłużej poza pasmem",
     [](const Plot::TFigures& f) {
         return OrDash(f.Banded, Plot::DurationText(f.LongestOutsideS));
     }},
};

// A stepped line as a plot of columns pixels over fromMs..toMs draws it:
// where more than four steps fall in one column, that column keeps its
// first, its lowest, its highest and its last value in their order, which
// draw the same bar and enter the next column at the same height (a dashed
// line over thousands of steps is costly to stroke). A column with an
// unknown value (a gap) keeps all of its steps.
void ThinSteps(QVector<double>& keys, QVector<double>& values, double fromMs, double toMs,
               double columns) {
    // Four points a column is the most the thinning aims for, so a line already within that is
    // left as it is: at 800 columns, up to 3200 points. The caller keeps columns at 1 or more,
    // which the division below needs.
    if (keys.size() <= 4 * static_cast<qsizetype>(columns))
        return;
    // Milliseconds per pixel column: 8,000,000 ms over 800 columns gives 10,000. The lower bound
    // of 1 ms keeps the divisor above zero for an empty span.
    const double perColumn = std::max(1.0, toMs - fromMs) / columns;
    QVector<double> thinKeys;
    QVector<double> thinValues;
    qsizetype start = 0;
    while (start < keys.size()) {
        // Keys ascend, so the points of one column stand next to each other and one pass finds
        // them. Floor, not a cast, because the step before the span has a key below fromMs: a
        // position of -0.5 must fall in column -1, while truncation would merge it into column 0.
        const double column = std::floor((keys[start] - fromMs) / perColumn);
        qsizetype end = start + 1;
        while (end < keys.size() && std::floor((keys[end] - fromMs) / perColumn) == column)
            ++end;
        qsizetype low = start;
        qsizetype high = start;
        bool gap = false;
        // Comparisons with NaN are false, so low and high may be stuck on an unknown value; the
        // gap flag makes sure they are not used then. Among equal values the strict comparisons
        // keep the earliest index.
        for (qsizetype k = start; k < end; ++k) {
            gap = gap || std::isnan(values[k]);
            low = values[k] < values[low] ? k : low;
            high = values[k] > values[high] ? k : high;
        }
        // Indices, not values, are ordered here, so the kept points stay in time order. For values
        // 5, 9, 9, 2, 7, 6 the lowest is at 3 and the highest at 1, which keeps 0, 1, 3 and 5.
        qsizetype kept[] = {start, std::min(low, high), std::max(low, high), end - 1};
        if (gap || end - start <= 4) {
            for (qsizetype k = start; k < end; ++k) {
                thinKeys.append(keys[k]);
                thinValues.append(values[k]);
            }
        } else {
            // The four indices never decrease, so comparing with the one before is enough to drop
            // duplicates. Five equal values give 0, 0, 0, 4 and leave two points; a repeated key
            // would add a useless point to the line.
            for (qsizetype n = 0; n < 4; ++n)
                if (n == 0 || kept[n] != kept[n - 1]) {
                    thinKeys.append(keys[kept[n]]);
                    thinValues.append(values[kept[n]]);
                }
        }
        start = end;
    }
    keys.swap(thinKeys);
    values.swap(thinValues);
}

// The set temperature's dashed line, stroked a piece at a time: Qt's
// stroker holds every dash of the polyline it is given, which over a year
// of steps (each a vertical line as tall as the change) took tens of MB at
// once. Each piece takes up the dash pattern where the one before left it.
class TSetpointGraph : public QCPGraph {
public:
    using QCPGraph::QCPGraph;

protected:
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override {
        if (painter->pen().style() == Qt::NoPen || painter->pen().color().alpha() == 0)
            return;
        applyDefaultAntialiasingHint(painter);
        constexpr qsizetype Piece = 256;
        QPen pen = painter->pen();
        const double width = std::max(1.0, pen.widthF());
        double offset = pen.dashOffset();
        // Neighbouring pieces share a point, hence Piece + 1 points in a full one; without it a
        // stretch would be missing at each joint. 600 points are drawn as 0 to 256, 256 to 512 and
        // 512 to 599. The condition start + 1 < size stops a last piece of a single point, as with
        // 257 points.
        for (qsizetype start = 0; start + 1 < lines.size(); start += Piece) {
            const qsizetype count = std::min(Piece + 1, lines.size() - start);
            pen.setDashOffset(offset);
            painter->setPen(pen);
            drawPolyline(painter, lines.mid(start, count));
            // Qt measures the dash offset in pen widths, so the length in pixels is divided by the
            // width: 30 pixels at width 1.5 move the pattern on by 20. Stretches touching an
            // unknown value are left out, since one NaN length would make the offset NaN for the
            // pieces that follow.
            for (qsizetype k = start + 1; k < start + count; ++k)
                if (!std::isnan(lines[k].y()) && !std::isnan(lines[k - 1].y()))
                    offset += QLineF(lines[k - 1], lines[k]).length() / width;
        }
    }
};

} // namespace

// Sets the band in its three places together: the value used for the figures and exports, the
// controls, and the rectangle on the chart. Other code should change the band through here, or
// these drift apart.
void TPlotForm::SetBand(const std::optional<Plot::TBand>& band) {
    ShownBand = band;
    {
        // The signals are held back while the controls are filled, so a half-filled pair of limits
        // can't be taken for an edit. The blockers end with this inner block.
        const QSignalBlocker blockCheck(BandChk);
        const QSignalBlocker blockLow(BandLowEdit);
        const QSignalBlocker blockHigh(BandHighEdit);
        BandChk->setChecked(band.has_value());
        // With no band the two fields keep their last numbers, so ticking the box again brings the
        // same limits back through BandEdited.
        if (band) {
            BandLowEdit->setValue(band->Low);
            BandHighEdit->setValue(band->High);
        }
        BandLowEdit->setEnabled(band.has_value());
        BandHighEdit->setEnabled(band.has_value());
    }
    BandRect->setVisible(band.has_value());
    if (band) {
        BandRect->topLeft->setCoords(0, band->High);
        BandRect->bottomRight->setCoords(1, band->Low);
    }
    ScheduleRedraw();
}

void TPlotForm::BandEdited() {
    if (!BandChk->isChecked()) {
        SetBand(std::nullopt);
        return;
    }
    // The limits may be typed in either order: 30 and 20 give a band of 20 to 30, and SetBand
    // writes the ordered pair back into the fields.
    const double low = std::min(BandLowEdit->value(), BandHighEdit->value());
    const double high = std::max(BandLowEdit->value(), BandHighEdit->value());
    SetBand(Plot::TBand{low, high});
}

// The last row is the total of the others and is there even when no run has readings. ShowFigures
// and PrintTo rely on that: they take rows.back() as the total and rows.size() - 1 as the number
// of runs. Shown is an index into Lines, and a negative one stands for all runs.
std::vector<TPlotForm::TFiguresRow> TPlotForm::ShownFigures() const {
    std::vector<TFiguresRow> rows;
    TFiguresRow whole{QStringLiteral("Razem"), {}};
    // Set before any run is added, so that with a band but no readings in the span the total still
    // shows durations rather than dashes.
    whole.Figures.Banded = ShownBand.has_value();
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        const TRunLine& line = Lines[i];
        if (!line.Listed || (Shown >= 0 && static_cast<std::size_t>(Shown) != i))
            continue;
        const Plot::TFigures figures = Plot::RunFigures(RunOf(line), ShownBand, From, To);
        if (figures.Readings == 0)
            continue;
        rows.push_back({LineTitle(line), figures});
        Plot::AddFigures(whole.Figures, figures);
    }
    rows.push_back(whole);
    return rows;
}

void TPlotForm::ShowFigures() {
    const std::vector<TFiguresRow> rows = ShownFigures();
    // All runs first; then each of a few runs.
    std::vector<const TFiguresRow*> columns{&rows.back()};
    // A single run would only repeat the total, so run columns start at two runs. Two or three
    // runs give three or four columns; with four the table falls back to the total alone. The
    // pointers refer into rows, which must stay unchanged until the table is filled.
    if (rows.size() > 2 && rows.size() - 1 <= MaxFigureColumns)
        for (std::size_t i = 0; i + 1 < rows.size(); ++i)
            columns.push_back(&rows[i]);
    FiguresTable->setRowCount(static_cast<int>(std::size(FigureTexts)));
    FiguresTable->setColumnCount(static_cast<int>(columns.size()));
    for (int r = 0; r < static_cast<int>(std::size(FigureTexts)); ++r) {
        // The row names don't change, so their items are made on the first call and kept. The
        // column headers and cells are replaced each time; the table owns its items and deletes
        // the ones it replaces.
        auto* name = FiguresTable->verticalHeaderItem(r);
        if (name == nullptr)
            FiguresTable->setVerticalHeaderItem(
                r, new QTableWidgetItem(QString::fromUtf8(FigureTexts[r].Name)));
    }
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
        // "3. 22.12.2026 14:03:21": the number names the run, the date stands
        // in the first reading's row.
        QString title = columns[c]->Title;
        if (c > 0)
            title = title.section(u' ', 0, 0);
        FiguresTable->setHorizontalHeaderItem(c, new QTableWidgetItem(title));
        for (int r = 0; r < static_cast<int>(std::size(FigureTexts)); ++r) {
            const Plot::TFigures& figures = columns[c]->Figures;
            QString text = FigureTexts[r].Text(figures);
            // Rows 0 and 1 are the first and last reading in FigureTexts. Without readings the
            // text from the table, a dash, stays.
            if (r < 2 && figures.Readings > 0) {
                // The year in the tooltip.
                text = ShortMoment(r == 0 ? figures.FirstMs : figures.LastMs);
            }
            auto* item = new QTableWidgetItem(text);
            item->setToolTip(FigureTexts[r].Text(figures));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            FiguresTable->setItem(r, c, item);
        }
    }
    FiguresTable->resizeColumnsToContents();
    // As wide as its columns, up to two fifths of the window: the chart
    // keeps the rest (more columns scroll).
    int width =
        FiguresTable->verticalHeader()->sizeHint().width() + 4 + FiguresTable->frameWidth() * 2;
    for (int c = 0; c < FiguresTable->columnCount(); ++c)
        width += FiguresTable->columnWidth(c);
    // The lower bound wins over the upper one. In a window 1500 wide the table gets at most 600;
    // in one 250 wide two fifths would be 100, and it still gets 120.
    FiguresTable->setFixedWidth(std::max(120, std::min(width, this->width() * 2 / 5)));
}

// A run has no set temperature graph until DrawExtras first needs one, so the pointer is tested
// before the graph is asked. Hidden and empty graphs don't count.
qsizetype TPlotForm::DrawnSetpointLines() const {
    qsizetype lines = 0;
    for (const TRunLine& line : Lines)
        lines += line.Setpoint && line.Setpoint->visible() && line.Setpoint->dataCount() > 0;
    return lines;
}

// Draws the set temperatures and segments of the shown runs for the current From and To. The three
// arguments go in and out: the range of values found by the caller is widened by the set
// temperatures, and while anyY is false minY and maxY are not read.
void TPlotForm::DrawExtras(double& minY, double& maxY, bool& anyY) {
    // The rectangles and names are made anew on each call. removeItem also deletes the item, so
    // the list has to be cleared before anything else uses it.
    for (QCPAbstractItem* item : SegmentItems)
        View->removeItem(item);
    SegmentItems.clear();
    bool named = false;
    qsizetype shade = 0;
    const double span = std::max(1.0, To - From);
    const double plotWidth = std::max(1, View->axisRect()->width());
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        TRunLine& line = Lines[i];
        const Plot::TRunExtras* extras =
            Files[line.FileIndex]->Parser().ExtrasOf(static_cast<std::size_t>(line.Run));
        const bool shown =
            line.Listed && extras != nullptr && (Shown < 0 || static_cast<std::size_t>(Shown) == i);
        // This comes before the early continue, so that the graph of a run no longer shown is
        // hidden and doesn't stay on the chart from the last drawing.
        if (line.Setpoint)
            line.Setpoint->setVisible(shown);
        if (!shown)
            continue;
        // The set temperature: one step per change within the span, the
        // one before it, and the last value held to the run's last reading.
        const auto& steps = extras->Setpoints;
        if (!steps.empty()) {
            QVector<double> keys;
            QVector<double> values;
            // Finds the first change after From; stepping back one gives the change in force at
            // the left edge. With changes at 10, 20 and 30, a From of 25 starts at 20, and so does
            // a From of 20. A From of 5 starts at 10, with nothing before it to step back to.
            auto first = std::upper_bound(
                steps.begin(), steps.end(), static_cast<qint64>(From),
                [](qint64 at, const std::pair<qint64, float>& step) { return at < step.first; });
            if (first != steps.begin())
                --first;
            for (auto step = first; step != steps.end() && static_cast<double>(step->first) <= To;
                 ++step) {
                keys.append(static_cast<double>(step->first));
                values.append(static_cast<double>(step->second));
                // An unknown value goes into the line as a gap but must stay out of the range,
                // where NaN would spoil the minimum and maximum. The first known value replaces
                // minY and maxY rather than being compared with them.
                if (!std::isnan(step->second)) {
                    minY = anyY ? std::min(minY, values.back()) : values.back();
                    maxY = anyY ? std::max(maxY, values.back()) : values.back();
                    anyY = true;
                }
            }
            // A step line ends at its last point, so a second point with the same value carries it
            // on: a last change at 50 in a run read until 80 adds a point at 80. keys is empty
            // when the first change lies beyond To.
            if (!keys.isEmpty() && static_cast<double>(extras->LastMs) > keys.back()) {
                keys.append(static_cast<double>(extras->LastMs));
                values.append(values.back());
            }
            ThinSteps(keys, values, From, To, plotWidth);
            // The graph is made once per run and reused, so its colour is settled here, at the
            // first drawing. The plot owns it from construction on.
            if (!line.Setpoint) {
                line.Setpoint = new TSetpointGraph(View->xAxis, View->yAxis);
                // The value of the left point holds until the next key, which is what a list of
                // changes means.
                line.Setpoint->setLineStyle(QCPGraph::lsStepLeft);
                line.Setpoint->setName(QStringLiteral("Temperatura zadana"));
                QPen pen(Files.size() > 1 || LegendRuns ? line.Color.darker(130) : SetpointColor);
                pen.setStyle(Qt::DashLine);
                pen.setWidthF(1.5);
                line.Setpoint->setPen(pen);
            }
            // The last argument tells the graph that the keys are already sorted. They are: the
            // changes ascend, the added point lies after them, and ThinSteps keeps the order.
            line.Setpoint->setData(keys, values, true);
            // The graphs share one name, so the legend gets a single entry for them, from the
            // first drawn.
            if (!named) {
                line.Setpoint->addToLegend();
                named = true;
            } else {
                line.Setpoint->removeFromLegend();
            }
        }
        // The segments in view, shaded in turn.
        qsizetype inView = 0;
        for (const Plot::TSegmentSpan& segment : extras->Segments)
            inView += static_cast<double>(segment.ToMs) >= From &&
                      static_cast<double>(segment.FromMs) <= To;
        for (const Plot::TSegmentSpan& segment : extras->Segments) {
            // Segments outside the view count too, so a segment keeps its colour while the view is
            // panned past its neighbours.
            ++shade;
            if (static_cast<double>(segment.ToMs) < From ||
                static_cast<double>(segment.FromMs) > To)
                continue;
            auto* rect = new QCPItemRect(View);
            rect->setLayer(QStringLiteral("spans"));
            rect->setClipToAxisRect(true);
            // The vertical position is a share of the axis rectangle, 0 at the top and 1 at the
            // bottom, while the horizontal one stays in time. The shading thus fills the full
            // height whatever the range of temperatures.
            rect->topLeft->setTypeY(QCPItemPosition::ptAxisRectRatio);
            rect->bottomRight->setTypeY(QCPItemPosition::ptAxisRectRatio);
            rect->topLeft->setCoords(static_cast<double>(segment.FromMs), 0);
            rect->bottomRight->setCoords(static_cast<double>(segment.ToMs), 1);
            rect->setPen(Qt::NoPen);
            rect->setBrush(shade % 2 ? QColor(0x1f, 0x5f, 0xbf, 0x14)
                                     : QColor(0xd0, 0x7a, 0, 0x14));
            SegmentItems.append(rect);
            // The segment's width on the chart: 10 minutes in a span of an hour over 900 pixels
            // make 150. The name is drawn if its text and 8 pixels fit, the 8 being the left and
            // right padding set below.
            const double pixels =
                static_cast<double>(segment.ToMs - segment.FromMs) / span * plotWidth;
            if (inView > MaxNamedSegments ||
                pixels < View->fontMetrics().horizontalAdvance(segment.Name) + 8)
                continue;
            auto* name = new QCPItemText(View);
            name->setLayer(QStringLiteral("spans"));
            name->setClipToAxisRect(true);
            name->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
            // A segment that began before the view has its name at the left edge, where it would
            // otherwise be cut off.
            name->position->setCoords(
                static_cast<double>(std::max<qint64>(segment.FromMs, static_cast<qint64>(From))),
                0.0);
            name->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
            name->setPadding(QMargins(4, 2, 4, 2));
            name->setColor(QColor(0x50, 0x50, 0x50));
            name->setText(segment.Name);
            SegmentItems.append(name);
        }
    }
    SetpointNamed = named;
}

QString TPlotForm::SpanText() const {
    return QStringLiteral("Od ") + Moment(static_cast<qint64>(From)) + QStringLiteral(" do ") +
           Moment(static_cast<qint64>(To));
}

// The result points at runs and extras held by the open files, so it is for use at once, before a
// file is read again. extras comes back true if the log of at least one shown run has any.
std::vector<Plot::TCsvRun> TPlotForm::ShownRuns(bool& extras) const {
    std::vector<Plot::TCsvRun> runs;
    extras = false;
    std::size_t number = 0;
    std::size_t file = Files.size();
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        const TRunLine& line = Lines[i];
        // Runs are numbered within their file, as --run counts them in one.
        number = file == line.FileIndex ? number + 1 : 1;
        file = line.FileIndex;
        if (!line.Listed || (Shown >= 0 && static_cast<std::size_t>(Shown) != i))
            continue;
        const Plot::TLogReader& log = Files[line.FileIndex]->Parser();
        extras = extras || log.HasExtras();
        runs.push_back({number, &RunOf(line), log.ExtrasOf(line.Run),
                        Names[static_cast<qsizetype>(line.FileIndex)]});
    }
    return runs;
}

// The suffix of the path picks the format. CSV and XLSX are written by their own functions and
// return from their branches; pictures are first drawn into bytes, which the end of the method
// writes. A false result comes with a text in error for the user.
bool TPlotForm::ExportView(const QString& path, QSize size, Plot::TCsvStyle style, QString& error) {
    const QString format = QFileInfo(path).suffix().toLower();
    QByteArray bytes;
    if (format == QStringLiteral("csv")) {
        // Written as it is made: a year's text is never whole in memory.
        bool extras = false;
        const std::vector<Plot::TCsvRun> runs = ShownRuns(extras);
        QString why;
        const bool written = Plot::WriteExportWith(
            path,
            [&](const Platform::TPieceWriter& write) {
                return Plot::WriteCsvRows(runs, style, From, To, Files.size() > 1, extras, write);
            },
            why);
        if (!written)
            error = QString::fromUtf8("Nie można zapisać pliku ") + QDir::toNativeSeparators(path) +
                    QStringLiteral(".\n") + why;
        return written;
    } else if (format == QStringLiteral("xlsx")) {
        bool extras = false;
        QString why;
        if (!Plot::ExportXlsx(ShownRuns(extras), From, To, ShownBand, extras, path, why)) {
            error = QString::fromUtf8("Nie można zapisać skoroszytu ") +
                    QDir::toNativeSeparators(path) + QStringLiteral(".\n") + why;
            return false;
        }
        return true;
    } else {
        // An empty size means the chart's present size, which is what the dialog passes for a
        // picture as large as the window.
        if (size.isEmpty())
            size = View->size();
        // Asked first, so that the user reads the real reason rather than the general message
        // below.
        if (format == QStringLiteral("svg") && !Plot::CanWriteSvg()) {
            error = QString::fromUtf8("Ta wersja programu nie zapisuje plików SVG.");
            return false;
        }
        // The format is checked before RenderPicture is called, so an unknown or absent suffix
        // draws nothing.
        if ((format != QStringLiteral("png") && format != QStringLiteral("svg") &&
             format != QStringLiteral("pdf")) ||
            !RenderPicture(format, size, bytes)) {
            error = QString::fromUtf8("Nie można narysować wykresu jako ") + format.toUpper() +
                    QStringLiteral(".");
            return false;
        }
    }
    QString why;
    if (!Plot::WriteExport(path, bytes, why)) {
        error = QString::fromUtf8("Nie można zapisać pliku ") + QDir::toNativeSeparators(path) +
                QStringLiteral(".\n") + why;
        return false;
    }
    return true;
}

void TPlotForm::CopyChart() {
    QApplication::clipboard()->setPixmap(View->toPixmap());
    StatusBar->showMessage(QStringLiteral("Wykres skopiowano do schowka."), 5000);
}

void TPlotForm::PrintTo(QPrinter& printer) {
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(Title->text());
    QCPPainter painter;
    if (!painter.begin(&printer))
        return;
    painter.setMode(QCPPainter::pmVectorized);
    painter.setMode(QCPPainter::pmNoCaching);
    // The page in units of a screen's pixel, about: the chart and its text
    // as large as on screen, whatever the printer's resolution.
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    constexpr double Width = 1100.0;
    const double scale = page.width() / Width;
    const double height = page.height() / scale;
    painter.scale(scale, scale);
    QFont font = painter.font();
    font.setPixelSize(12);
    QFont bold = font;
    bold.setBold(true);
    bold.setPixelSize(15);
    double y = 0;
    painter.setFont(bold);
    painter.drawText(QRectF(0, y, Width, 22), Qt::AlignLeft | Qt::AlignVCenter, Title->text());
    y += 22;
    painter.setFont(font);
    QString span = SpanText();
    if (ShownBand)
        span += QString::fromUtf8("; pasmo ") + Plot::TemperatureText(ShownBand->Low) +
                QString::fromUtf8(" – ") + Plot::TemperatureText(ShownBand->High) +
                QStringLiteral(" st C");
    painter.drawText(QRectF(0, y, Width, 18), Qt::AlignLeft | Qt::AlignVCenter, span);
    y += 22;

    const std::vector<TFiguresRow> rows = ShownFigures();
    // The subtraction can't go below zero, since ShownFigures returns at least the total.
    const std::size_t runRows = std::min(rows.size() - 1, MaxPrintedRuns);
    const bool more = rows.size() - 1 > runRows;
    constexpr double RowHeight = 17;
    // The three extra rows are the heading, two rows high, and the total. Five runs need 17 × 8 +
    // 8 = 144 units; twenty runs print twelve and the line counting the rest, 17 × 16 + 8 = 280.
    // The chart takes what is left, but no less than 200.
    const double table = RowHeight * static_cast<double>(runRows + 3 + (more ? 1 : 0)) + 8;
    const double chartHeight = std::max(200.0, height - y - table);
    // The chart as a picture at three times a screen's pixels: its fonts
    // keep their size to the chart whatever the printer's resolution.
    const QPixmap chart =
        View->toPixmap(static_cast<int>(Width), static_cast<int>(chartHeight), 3.0);
    painter.drawPixmap(QRectF(0, y, Width, chartHeight), chart, QRectF(chart.rect()));
    y += chartHeight + 8;

    // The figures: a row per run, one of all of them last; the moments
    // wider than the rest.
    const double first = 160;
    constexpr double MomentCell = 150;
    // Nine figures leave seven ordinary columns: (1100 - 160 - 300) / 7, about 91 units each.
    const double cell = (Width - first - 2 * MomentCell) / (std::size(FigureTexts) - 2.0);
    // The left edge of column c: 160, 310 and 460 for the first three, then one cell further each
    // time. Called with the number of columns it gives the right edge of the table, 1100, which
    // the last cell needs.
    const auto left = [&](qsizetype c) {
        return first + (c == 0 ? 0.0 : MomentCell * std::min<qsizetype>(c, 2)) +
               cell * static_cast<double>(std::max<qsizetype>(0, c - 2));
    };
    painter.setFont(font);
    // Draws at the current y and moves it down by the row's height, so the order of the calls is
    // the order on the page. A heading is bold and may wrap; the total uses the same look at a
    // single row's height.
    const auto row = [&](const QString& title, const QStringList& cells, bool heading,
                         double height) {
        QFont rowFont = font;
        rowFont.setBold(heading);
        painter.setFont(rowFont);
        painter.drawText(QRectF(0, y, first, height), Qt::AlignLeft | Qt::AlignVCenter, title);
        for (qsizetype c = 0; c < cells.size(); ++c)
            painter.drawText(QRectF(left(c), y, left(c + 1) - left(c) - 4, height),
                             Qt::AlignRight | Qt::AlignVCenter |
                                 (heading ? Qt::TextWordWrap : Qt::TextSingleLine),
                             cells[c]);
        y += height;
    };
    QStringList heads;
    for (const TFigureText& figure : FigureTexts)
        heads.append(QString::fromUtf8(figure.Name).remove(QStringLiteral(" [st C]")));
    row(QStringLiteral("Przebieg"), heads, true, 2 * RowHeight);
    painter.setPen(QColor(0x80, 0x80, 0x80));
    painter.drawLine(QPointF(0, y), QPointF(Width, y));
    painter.setPen(Qt::black);
    const auto cellsOf = [](const Plot::TFigures& figures) {
        QStringList cells;
        for (const TFigureText& figure : FigureTexts)
            cells.append(figure.Text(figures));
        return cells;
    };
    for (std::size_t i = 0; i < runRows; ++i)
        row(rows[i].Title, cellsOf(rows[i].Figures), false, RowHeight);
    if (more)
        row(QString::fromUtf8("… i ") + QString::number(rows.size() - 1 - runRows) +
                QStringLiteral(" innych"),
            {}, false, RowHeight);
    row(rows.back().Title, cellsOf(rows.back().Figures), true, RowHeight);
    painter.end();
}

void TPlotForm::PrintDialog() {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QString::fromUtf8("Drukuj wykres"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    PrintTo(printer);
}

void TPlotForm::ExportViewDialog() {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Eksportuj widok"));
    auto* form = new QFormLayout(&dialog);
    auto* path = new QLineEdit(&dialog);
    path->setObjectName(QStringLiteral("path"));
    // A log read from standard input has no folder of its own, so the current one is offered.
    const QString folder = File->Path() == Plot::StdinPath ? QDir::currentPath()
                                                           : QFileInfo(File->Path()).absolutePath();
    path->setText(QDir::toNativeSeparators(
        folder + u'/' + QFileInfo(Plot::LogName(File->Path())).completeBaseName() +
        QStringLiteral(".png")));
    auto* browse = new QPushButton(QString::fromUtf8("Wybierz…"), &dialog);
    auto* pathRow = new QHBoxLayout();
    pathRow->addWidget(path, 1);
    pathRow->addWidget(browse);
    form->addRow(QStringLiteral("Plik:"), pathRow);
    // The filter picked in the file dialog is not read back; the suffix in the path decides the
    // format. The captured locals outlive the connection's use, because exec() below runs within
    // this function.
    connect(browse, &QPushButton::clicked, &dialog, [&] {
        QString filters = QStringLiteral("Obraz PNG (*.png);;");
        if (Plot::CanWriteSvg())
            filters += QStringLiteral("Rysunek SVG (*.svg);;");
        filters += QStringLiteral("Dokument PDF (*.pdf);;Odczyty CSV (*.csv);;"
                                  "Skoroszyt XLSX (*.xlsx)");
        const QString chosen =
            QFileDialog::getSaveFileName(&dialog, QStringLiteral("Eksportuj widok"),
                                         QDir::fromNativeSeparators(path->text()), filters);
        if (!chosen.isEmpty())
            path->setText(QDir::toNativeSeparators(chosen));
    });
    auto* windowSize = new QRadioButton(
        QStringLiteral("jak okno (%1 × %2)").arg(View->width()).arg(View->height()), &dialog);
    windowSize->setObjectName(QStringLiteral("windowSize"));
    windowSize->setChecked(true);
    // Both radio buttons have the dialog as parent, which makes them exclude each other without a
    // button group.
    auto* givenSize = new QRadioButton(QStringLiteral("inny:"), &dialog);
    givenSize->setObjectName(QStringLiteral("givenSize"));
    auto* width = new QSpinBox(&dialog);
    auto* height = new QSpinBox(&dialog);
    for (QSpinBox* edit : {width, height}) {
        edit->setRange(100, 10000);
        edit->setSuffix(QStringLiteral(" px"));
    }
    width->setValue(1200);
    height->setValue(700);
    auto* sizeRow = new QHBoxLayout();
    sizeRow->addWidget(windowSize);
    sizeRow->addWidget(givenSize);
    sizeRow->addWidget(width);
    sizeRow->addWidget(new QLabel(QStringLiteral("×"), &dialog));
    sizeRow->addWidget(height);
    form->addRow(QStringLiteral("Rozmiar obrazu:"), sizeRow);
    auto* style = new QComboBox(&dialog);
    style->setObjectName(QStringLiteral("style"));
    style->addItem(QString::fromUtf8("arkusz (średniki, przecinek dziesiętny)"),
                   static_cast<int>(Plot::TCsvStyle::Polish));
    style->addItem(QString::fromUtf8("skrypty (przecinki, kropka dziesiętna)"),
                   static_cast<int>(Plot::TCsvStyle::Plain));
    // The indices follow the order in which the two styles were added above.
    style->setCurrentIndex(Plot::WindowCsvStyle() == Plot::TCsvStyle::Polish ? 0 : 1);
    form->addRow(QStringLiteral("Styl CSV:"), style);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString target = QDir::fromNativeSeparators(path->text().trimmed());
    QString error;
    // Size and style are both passed whatever the format: CSV and XLSX ignore the size, and the
    // style matters to CSV alone.
    if (!ExportView(target,
                    givenSize->isChecked() ? QSize(width->value(), height->value()) : QSize(),
                    static_cast<Plot::TCsvStyle>(style->currentData().toInt()), error)) {
        QMessageBox::warning(this, QStringLiteral("Eksportuj widok"), error);
        return;
    }
    StatusBar->showMessage(QStringLiteral("Zapisano ") + QDir::toNativeSeparators(target), 5000);
}
