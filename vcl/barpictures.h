// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A progress bar that moves while nothing around it changes, painted from
// pictures of itself. GUI thread only.
class QProgressBar;

namespace Vcl {

// From now on the bar paints a picture of what Qt would paint there: the
// window's and the bar's parents' background behind it, then the bar as its
// style draws it. One picture is made the first time the bar shows a state
// (range, value, text, device pixel ratio) and copied on every later repaint
// in that state, so that a repaint paints neither the parents nor the style's
// bar again, and Qt does not repaint the parents behind it either. The
// pictures are dropped when the bar or a parent may look otherwise (palette,
// style, font, size, place, enabled state, the window's activation, a new
// parent); at most a few are kept. The bar owns what this installs.
void PaintFromPictures(QProgressBar* bar);

} // namespace Vcl
