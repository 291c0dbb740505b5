// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers for the forms designed in .ui files. GUI thread only.
#include <QPoint>
#include <QRect>
#include <QSize>

#include <initializer_list>

class QLabel;
class QWidget;

namespace Vcl {

// Makes form a fixed-size top-level window: client area clientSize, frame
// placed at pos on the screen, a title bar with the system menu, the close
// button and, with minimizeButton, the minimise button; never maximised.
// Also applies the form font (ApplyFormFont) to the form and its children.
// The window keeps that place when it fits on its screen there; otherwise it
// is moved inside the screen's available area (KeepOnScreen), now and again
// when it is first shown and its frame is known.
void ApplyFixedForm(QWidget* form, QSize clientSize, QPoint pos, bool minimizeButton);

// Where a window whose frame is frame goes in the available area of a
// screen: where it is when it fits there, otherwise moved as little as it
// takes to lie inside; a window wider or taller than the area starts at the
// area's left or top edge, so that its title bar stays reachable.
QPoint PlaceOnScreen(QRect frame, QRect available);
// Moves a top-level window by PlaceOnScreen on the screen it is on (the
// primary one when it has none yet).
void KeepOnScreen(QWidget* form);

// The form font, for widget and its children: "MS Sans Serif" at a
// character height of 11 pixels. Where that family is missing, an Arial-like
// substitute of the same height, narrowed just enough that every label's text
// fits the label's width as designed.
void ApplyFormFont(QWidget* widget);

// Chains the tab order through widgets in the order given.
void SetTabOrder(std::initializer_list<QWidget*> widgets);

// Shows the programs' banner (422 x 25 pixels) at the label's top-left corner.
void ShowBanner(QLabel* picture);

} // namespace Vcl
