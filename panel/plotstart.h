// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Opening the chart of hv5panel's own temp.log: hv5plot, started as a
// program of its own with the log's absolute path as its one argument. GUI
// thread only.
#include <QString>
#include <QStringList>

#include <functional>

class QLineEdit;

// Starts a program without a shell and without waiting for it; true when it
// started. QProcess::startDetached unless a test put another in its place.
using TPlotStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
void SetPlotStarter(TPlotStarter starter); // empty: QProcess::startDetached again

// hv5plot beside this program's executable, then in the build tree's plot/
// folder next to it, then on PATH; empty when there is none.
QString PlotProgram();

// Starts hv5plot on logPath; when it cannot be found or started, says so in
// a message box.
void StartPlot(const QString& logPath);

// The reading's context menu gets "Wykres temperatury", which starts hv5plot
// on logPath (made absolute now). The menu carries its own hint.
void AddPlotMenu(QLineEdit* reading, const QString& logPath);
