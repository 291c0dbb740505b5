// SPDX-License-Identifier: GPL-3.0-or-later
// The form font's narrowing: the stretch ApplyFormFont picks is the widest at
// which every label fits, the one that trying each stretch from 100 down on
// the whole window finds, and the labels inherit it from the window.
#include "vcl/forms.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QLabel>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace {

struct TFontCase {
    const char* Name;
    std::vector<int> Widths; // of the labels, "Temperatura zadana:" in each, in pixels
};

void PrintTo(const TFontCase& c, std::ostream* out) {
    *out << c.Name;
}

std::unique_ptr<QWidget> Form(const TFontCase& c) {
    auto form = std::make_unique<QWidget>();
    int y = 0;
    for (const int width : c.Widths) {
        auto* label = new QLabel(QStringLiteral("Temperatura zadana:"), form.get());
        label->setGeometry(0, y, width, 14);
        y += 20;
    }
    auto* own = new QLabel(QStringLiteral("st C"), form.get());
    QFont large = own->font();
    large.setPixelSize(24);
    own->setFont(large);
    return form;
}

// Every stretch from 100 down, set on the whole window, until the labels fit.
int EveryStretch(QWidget* form) {
    QFont font = form->font();
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Arial"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    int stretch = 100;
    for (; stretch > 70; --stretch) {
        font.setStretch(stretch);
        form->setFont(font);
        bool fits = true;
        for (const QLabel* label : form->findChildren<QLabel*>())
            if (label->font().pixelSize() == 11)
                fits = fits && label->sizeHint().width() <= label->width();
        if (fits)
            return stretch;
    }
    return 71;
}

class FormFont : public ::testing::TestWithParam<TFontCase> {};

TEST_P(FormFont, PicksTheWidestStretchAtWhichEveryLabelFits) {
    const TFontCase& c = GetParam();
    const std::unique_ptr<QWidget> reference = Form(c);
    const int expected = EveryStretch(reference.get());
    const std::unique_ptr<QWidget> form = Form(c);
    Vcl::ApplyFormFont(form.get());
    EXPECT_EQ(form->font().stretch(), expected);
    EXPECT_EQ(form->font().pixelSize(), 11);
    for (const QLabel* label : form->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("st C")) {
            EXPECT_EQ(label->font().pixelSize(), 24) << "a label's own font is kept";
            continue;
        }
        EXPECT_FALSE(label->testAttribute(Qt::WA_SetFont)) << "the label keeps a font of its own";
        EXPECT_EQ(label->font(), form->font());
    }
}

// The text's own width at stretch 100, then narrower: fits at once, needs a
// narrower font, and cannot fit at all (71, the narrowest).
INSTANTIATE_TEST_SUITE_P(
    Labels, FormFont,
    ::testing::Values(TFontCase{"Wide", {300, 200}}, TFontCase{"OneTight", {300, 88}},
                      TFontCase{"Tighter", {84, 90}}, TFontCase{"Narrowest", {300, 10}}),
    [](const ::testing::TestParamInfo<TFontCase>& info) { return std::string(info.param.Name); });

// The cases above are not all the same one: the narrowing is exercised.
TEST(FormFontCases, NeedNarrowing) {
    const std::unique_ptr<QWidget> wide = Form({"Wide", {300, 200}});
    const std::unique_ptr<QWidget> tight = Form({"OneTight", {300, 88}});
    EXPECT_EQ(EveryStretch(wide.get()), 100);
    const int narrowed = EveryStretch(tight.get());
    EXPECT_LT(narrowed, 100);
    EXPECT_GT(narrowed, 71);
}

} // namespace
