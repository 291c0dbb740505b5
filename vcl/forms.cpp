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
    form->setWindowFlags(flags);
    form->setFixedSize(clientSize);
    form->move(pos);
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
    for (int stretch = 100; stretch > 70; --stretch) {
        font.setStretch(stretch);
        widget->setFont(font);
        bool fits = true;
        for (const QLabel* label : labels)
            fits = fits && label->sizeHint().width() <= label->width();
        if (fits)
            break;
    }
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
    const QPixmap banner(QStringLiteral(":/vcl/banner.png"));
    if (banner.isNull())
        throw Exception("Brak obrazu banera w programie.");
    picture->setPixmap(banner);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

} // namespace Vcl
