// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/svgpicture.h"

#include <QFileInfo>
#include <QRect>
#include <QSvgGenerator>
#include <qcustomplot.h>

namespace Plot {

bool CanWriteSvg() {
    return true;
}

bool WriteSvgPicture(QCustomPlot& view, const QString& path, QSize size, const QString& title,
                     const QString& description) {
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(title);
    svg.setDescription(description);
    QCPPainter painter;
    if (!painter.begin(&svg))
        return false;
    view.toPainter(&painter, size.width(), size.height());
    painter.end();
    // QSvgGenerator reports no failed write; an empty file is one.
    return QFileInfo(path).size() > 0;
}

} // namespace Plot
