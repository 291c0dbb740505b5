// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/svgpicture.h"

#include <QBuffer>
#include <QRect>
#include <QSvgGenerator>
#include <qcustomplot.h>

namespace Plot {

bool CanWriteSvg() {
    return true;
}

bool SvgPictureBytes(QCustomPlot& view, QSize size, const QString& title,
                     const QString& description, QByteArray& bytes) {
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return false;
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    // Makes one drawing unit one pixel of the chart: a size of 800 by 600 gives the view box 0 0
    // 800 600, the same area toPainter fills below.
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(title);
    svg.setDescription(description);
    QCPPainter painter;
    if (!painter.begin(&svg))
        return false;
    view.toPainter(&painter, size.width(), size.height());
    // The generator writes the document to the buffer only when painting ends, so bytes can be
    // tested only after this.
    painter.end();
    return !bytes.isEmpty();
}

} // namespace Plot
