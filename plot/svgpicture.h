// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chart as an SVG picture, drawn by QSvgGenerator: Qt Svg's, or in a
// Windows build whose Qt cache has no Qt Svg the one scripts/windows.sh
// builds from Qt 5 Svg's source. A build with neither writes no SVG
// (svgpicture.cpp or nosvgpicture.cpp, picked by plot/CMakeLists.txt).
#include <QByteArray>
#include <QSize>
#include <QString>

class QCustomPlot;

namespace Plot {

// Whether SvgPictureBytes can draw a picture in this build.
bool CanWriteSvg();
// Draws view at size (pixels, the picture's view box) as an SVG document
// into bytes, with title and description in it. False when nothing could be
// drawn, or this build writes no SVG.
bool SvgPictureBytes(QCustomPlot& view, QSize size, const QString& title,
                     const QString& description, QByteArray& bytes);

} // namespace Plot
