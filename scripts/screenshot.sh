#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the README's pictures of the windows: docs/hv5tool.png, the service
# window after "Odczyt", docs/hv5panel.png, the control window while it
# logs, both against the simulated controller, and docs/hv5plot.png and
# docs/hv5plot-month.png, the chart of a night's and of a month's temp.log,
# docs/hv5plot-two.png, two ovens' logs in one chart, and
# docs/hv5plot-program.png, hv5ctl program run's CSV with its set temperature
# and segments, drawn on a virtual X display (Xvfb) as on a desktop, in the
# Polish locale.
#   scripts/screenshot.sh [BUILD_DIR]     (default build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}

[ -f "$build/build.ninja" ] || cmake --preset default >/dev/null
cmake --build "$build" --target tool_screenshot panel_screenshot plot_screenshot
mkdir -p docs
LC_ALL=pl_PL.UTF-8 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" \
    "$build/tests/tool/tool_screenshot" docs/hv5tool.png
echo "docs/hv5tool.png"
LC_ALL=pl_PL.UTF-8 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" \
    "$build/tests/panel/panel_screenshot" docs/hv5panel.png
echo "docs/hv5panel.png"
LC_ALL=pl_PL.UTF-8 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/tests/plot/plot_screenshot" docs/hv5plot.png
echo "docs/hv5plot.png"
LC_ALL=pl_PL.UTF-8 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/tests/plot/plot_screenshot" docs/hv5plot-month.png --month
echo "docs/hv5plot-month.png"
LC_ALL=pl_PL.UTF-8 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/tests/plot/plot_screenshot" docs/hv5plot-two.png --two
echo "docs/hv5plot-two.png"
LC_ALL=pl_PL.UTF-8 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/tests/plot/plot_screenshot" docs/hv5plot-program.png --program
echo "docs/hv5plot-program.png"
