#include "application.h"
#include "guitest.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ostream>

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
    Vcl::TApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
