// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chart as an SVG picture, where the build has Qt Svg. The Windows build
// can be without it: it builds Qt Svg from Debian's qt6-svg source only when
// the archive serves that source, and then writes no SVG (svgpicture.cpp or
// nosvgpicture.cpp, picked by plot/CMakeLists.txt).
#include <QByteArray>
#include <QIcon>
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

// The SVG picture at resource drawn at each size a system asks for, twice
// over for a screen at scale 2: sharp at any scale, no bitmap scaled. Drawn
// only when asked for, not when the icon is made. A null
// icon where this build has no Qt Svg, or resource holds no <svg> element
// (a picture that Qt Svg cannot read then draws nothing).
QIcon IconFromSvg(const QString& resource);

} // namespace Plot
