// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/tmodbus.h"
#include "tests/vcl/guitest.h"
#include "vcl/application.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace GuiTest {

TBoxRecorder::TBoxRecorder() {
    Vcl::SetMessageBoxHook([this](const Vcl::TBoxRecord& box) {
        Boxes.append(box);
        if (OnBox)
            OnBox(box);
        if (!Answers.empty()) {
            const int answer = Answers.front();
            Answers.pop_front();
            return answer;
        }
        return (box.Flags & 0x0F) == Vcl::MbYesNo ? Vcl::IdYes : Vcl::IdOk;
    });
}

TBoxRecorder::~TBoxRecorder() {
    Vcl::SetMessageBoxHook({});
}

TNumericLocale::TNumericLocale(const char* name) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    Previous = previous ? previous : "C";
    Set = std::setlocale(LC_NUMERIC, name) != nullptr;
    EXPECT_TRUE(Set) << "locale " << name << " is missing (scripts/deps.sh generates it)";
}

TNumericLocale::~TNumericLocale() {
    std::setlocale(LC_NUMERIC, Previous.c_str());
}

} // namespace GuiTest

void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

void Vcl::PrintTo(const TBoxRecord& box, std::ostream* out) {
    *out << "{\"" << box.Text.toStdString() << "\", \"" << box.Caption.toStdString() << "\", 0x"
         << std::hex << box.Flags << std::dec << "}";
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt falls back to this directory without one, but says so on stderr,
    // which would end up in the test names that ctest reads from a listing.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QByteArray runtime = "/tmp/runtime-" + QByteArray::number(getuid());
        mkdir(runtime.constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", runtime);
    }
    // The windows' audit lines go to a file of the run's own, not the
    // user's HV5 folder.
    char audit[] = "/tmp/hv5audit.XXXXXX";
    bool ownAudit = false;
    if (qEnvironmentVariableIsEmpty("HV5_AUDIT")) {
        const int fd = mkstemp(audit);
        ownAudit = fd >= 0;
        if (ownAudit) {
            close(fd);
            qputenv("HV5_AUDIT", audit);
        }
    }
    Vcl::TApplication application(argc, argv);
    // As in both programs: a device error names its step, device and reason.
    Vcl::SetErrorText(CommErrorTextOf);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (ownAudit)
        unlink(audit);
    return result;
}
