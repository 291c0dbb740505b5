// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A combo box with the VCL's OnDropDown event. GUI thread only.
#include <QComboBox>

#include <functional>

namespace Vcl {

// Runs OnDropDown just before its list opens (by mouse, key or showPopup),
// so that the handler can fill the list afresh; the list is then made wide
// enough for its longest item (its text whole in the list's font), however
// narrow the box is, but no wider than the screen. Class name and
// behaviour are otherwise those of QComboBox.
class TComboBox : public QComboBox {
public:
    explicit TComboBox(QWidget* parent = nullptr);

    std::function<void()> OnDropDown;

    void showPopup() override;
};

} // namespace Vcl
