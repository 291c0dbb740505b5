// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcl/forms.h"

#include "vcl/vcl_exception.h"

#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace Vcl {

namespace {

// Once the window is shown the window system has given it its frame: the
// place is checked again with the frame's real size.
class TScreenKeeper : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            QWidget* form = static_cast<QWidget*>(watched);
            QTimer::singleShot(0, form, [form] { KeepOnScreen(form); });
            form->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

} // namespace

QPoint PlaceOnScreen(QRect frame, QRect available) {
    if (available.isEmpty() || available.contains(frame))
        return frame.topLeft();
    // Right and bottom edges first, so that a window too large for the area
    // ends at its left and top edge.
    const int x =
        std::max(std::min(frame.left(), available.right() - frame.width() + 1), available.left());
    const int y =
        std::max(std::min(frame.top(), available.bottom() - frame.height() + 1), available.top());
    return QPoint(x, y);
}

void KeepOnScreen(QWidget* form) {
    const QRect frame = form->frameGeometry();
    QScreen* screen = QGuiApplication::screenAt(frame.topLeft());
    if (screen == nullptr)
        screen = form->screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QPoint place = PlaceOnScreen(frame, screen->availableGeometry());
    if (place != frame.topLeft())
        form->move(place);
}

void ApplyFixedForm(QWidget* form, QSize clientSize, QPoint pos, bool minimizeButton) {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                            Qt::MSWindowsFixedSizeDialogHint;
    if (minimizeButton)
        flags |= Qt::WindowMinimizeButtonHint;
    form->setWindowFlags(flags);
    form->setFixedSize(clientSize);
    form->move(pos);
    KeepOnScreen(form);
    form->installEventFilter(new TScreenKeeper(form));
    ApplyFormFont(form);
}

void ApplyFormFont(QWidget* widget) {
    QFont font = widget->font();
    // The designed family first; where it is missing, sans fonts of about
    // its width.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Arial"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    // The labels were sized for the designed font's texts. A substitute keeps
    // the height and is narrowed, as little as it takes, until every label's
    // text fits its designed width again. Labels with a font of their own
    // keep it.
    QList<QLabel*> labels;
    for (QLabel* label : widget->findChildren<QLabel*>())
        if (!label->testAttribute(Qt::WA_SetFont) && !label->text().isEmpty())
            labels.append(label);
    // Each stretch tried is set on the labels alone, not on the whole window
    // (a font change that every widget takes in turn), and the search starts
    // where the widest overflow at 100 says the labels fit, then steps to the
    // widest stretch that fits, or 71 when none does: a text is never wider
    // at a narrower stretch. Before the first frame, trying every stretch
    // from 100 down on the window cost 3 ms of a 30 ms start.
    double room = 1.0; // the least of a label's width over its text's at 100
    const auto fits = [&font, &labels, &room](int stretch) {
        font.setStretch(stretch);
        bool all = true;
        for (QLabel* label : labels) {
            label->setFont(font);
            const int wanted = label->sizeHint().width();
            all = all && wanted <= label->width();
            if (stretch == 100 && wanted > 0)
                room = std::min(room, static_cast<double>(label->width()) / wanted);
        }
        return all;
    };
    int stretch = 100;
    if (!fits(stretch)) {
        stretch = std::clamp(static_cast<int>(100 * room), 71, 99);
        if (fits(stretch)) {
            while (stretch < 99 && fits(stretch + 1))
                ++stretch;
        } else {
            while (stretch > 71 && !fits(stretch - 1))
                --stretch;
            if (stretch > 71)
                --stretch;
        }
    }
    // The labels inherit the window's font again, as they did before.
    for (QLabel* label : labels)
        label->setFont(QFont());
    font.setStretch(stretch);
    widget->setFont(font);
}

void SetTabOrder(std::initializer_list<QWidget*> widgets) {
    QWidget* previous = nullptr;
    for (QWidget* widget : widgets) {
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

void ShowBanner(QLabel* picture) {
    // Read as the PNG it is: a reader left to find the format asks every
    // image plugin first, which loads them all (SVG, GIF, ICO and JPEG, with
    // their libraries) before the window's first frame.
    QImageReader reader(QStringLiteral(":/vcl/banner.png"), "png");
    reader.setAutoDetectImageFormat(false);
    const QPixmap banner = QPixmap::fromImage(reader.read());
    if (banner.isNull())
        throw Exception("Brak obrazu banera w programie.");
    picture->setPixmap(banner);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

} // namespace Vcl
