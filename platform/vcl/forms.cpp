/*
 * Gives Qt widgets the fixed geometry, font, tab order and banner of a form laid out in pixels.
 * ApplyFixedForm also sets the font through ApplyFormFont; the other functions stand alone.
 */
#include "forms.h"

#include "vcl_exception.h"

#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

namespace Vcl {

void ApplyFixedForm(QWidget* form, QSize clientSize, QPoint pos, bool minimizeButton) {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                            Qt::MSWindowsFixedSizeDialogHint;
    if (minimizeButton)
        flags |= Qt::WindowMinimizeButtonHint;
    // Qt hides a visible widget when its window flags change, so a form already on screen has to
    // be shown again afterwards.
    form->setWindowFlags(flags);
    form->setFixedSize(clientSize);
    form->move(pos);
    ApplyFormFont(form);
}

void ApplyFormFont(QWidget* widget) {
    QFont font = widget->font();
    // The designed family first; where it is missing, sans fonts of about
    // its width, so that the texts fit the geometry they were laid out for.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Arial"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
    // In pixels, not points, so that the text does not grow with the screen's DPI while the
    // geometry stays.
    font.setPixelSize(11);
    widget->setFont(font);
}

void SetTabOrder(std::initializer_list<QWidget*> widgets) {
    QWidget* previous = nullptr;
    for (QWidget* widget : widgets) {
        // Links neighbours in pairs: A, B, C gives (A, B), then (B, C). A list of one or none
        // links nothing.
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

void ShowBanner(QLabel* picture) {
    const QPixmap banner(QStringLiteral(":/vcl/banner.png"));
    // A missing or unreadable resource gives a null pixmap; the throw comes before the label is
    // changed.
    if (banner.isNull())
        throw Exception("Brak obrazu banera w programie.");
    picture->setPixmap(banner);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

} // namespace Vcl
