// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/svgicon.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace Plot {

namespace {

// Draws the picture only when a size of it is asked for (a window system
// that shows no icon asks for none), at that size.
class TSvgIconEngine : public QIconEngine {
public:
    explicit TSvgIconEngine(const QString& resource) : Resource(resource) {}
    QIconEngine* clone() const override { return new TSvgIconEngine(Resource); }
    QString key() const override { return QStringLiteral("hv5svg"); }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(32, 32), QSize(48, 48), QSize(64, 64), QSize(128, 128)};
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        QSvgRenderer(Resource).render(painter, rect);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap picture(size);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        paint(&painter, picture.rect(), mode, state);
        return picture;
    }

private:
    QString Resource;
};

} // namespace

QIcon IconFromSvg(const QString& resource) {
    // Parsed when first drawn: here only a look for its root element.
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly) || !file.read(4096).contains("<svg"))
        return QIcon();
    return QIcon(new TSvgIconEngine(resource));
}

} // namespace Plot
