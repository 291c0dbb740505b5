// SPDX-License-Identifier: GPL-3.0-or-later
// A build without QSvgGenerator: no SVG picture.
#include "plot/svgpicture.h"

namespace Plot {

bool CanWriteSvg() {
    return false;
}

bool SvgPictureBytes(QCustomPlot&, QSize, const QString&, const QString&, QByteArray&) {
    return false;
}

} // namespace Plot
