// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chart as an SVG picture, where the build has Qt Svg. The Windows build
// can be without it: it builds Qt Svg from Debian's qt6-svg source only when
// the archive serves that source, and then writes no SVG (svgpicture.cpp or
// nosvgpicture.cpp, picked by plot/CMakeLists.txt).
#include <QSize>
#include <QString>

class QCustomPlot;

namespace Plot {

// Whether WriteSvgPicture can write a file in this build.
bool CanWriteSvg();
// Draws view at size (pixels, the picture's view box) into the SVG file at
// path, with title and description in the file. False when the file could
// not be written, or this build writes no SVG.
bool WriteSvgPicture(QCustomPlot& view, const QString& path, QSize size, const QString& title,
                     const QString& description);

} // namespace Plot
