// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A window's icon from its SVG picture, drawn by Qt Svg's QSvgRenderer
// (svgicon.cpp); a build without Qt Svg, as on Windows, has none
// (nosvgicon.cpp, picked by plot/CMakeLists.txt).
#include <QIcon>
#include <QString>

namespace Plot {

// The SVG picture at resource drawn at each size a system asks for, twice
// over for a screen at scale 2: sharp at any scale, no bitmap scaled. Drawn
// only when asked for, not when the icon is made. A null
// icon where this build has no Qt Svg, or resource holds no <svg> element
// (a picture that Qt Svg cannot read then draws nothing).
QIcon IconFromSvg(const QString& resource);

} // namespace Plot
