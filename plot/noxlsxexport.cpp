// SPDX-License-Identifier: GPL-3.0-or-later
// A build without libxlsxwriter: no workbooks.
#include "plot/xlsxexport.h"

namespace Plot {

bool CanWriteXlsx() {
    return false;
}

bool ExportXlsx(const std::vector<TCsvRun>&, double, double, const std::optional<TBand>&, bool,
                const QString&, QString& error) {
    error = QStringLiteral("this build of hv5plot writes no .xlsx files (it has no libxlsxwriter)");
    return false;
}

} // namespace Plot
