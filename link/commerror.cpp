// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/tmodbus.h"

namespace {

// Turns an ECommError into a message for the user, in Polish or English. Each language supplies a
// TErrorWords set, and ComposeText builds the text from it: the failed step, the device for steps
// of opening, then either the comm layer's own detail or the system's text with its number and any
// advice. The step tables return fragments without a final full stop, because ComposeText
// continues the sentence. CommErrorTextOf does the same for a captured exception.
const char* StepText(std::uint8_t code) {
    switch (code) {
    case ceSetBaud:
        return "Nie można ustawić prędkości transmisji portu";
    case ceSetStopBits:
        return "Nie można ustawić liczby bitów stopu portu";
    case ceSetParity:
        return "Nie można ustawić parzystości portu";
    case ceSetDataBits:
        return "Nie można ustawić liczby bitów danych portu";
    case cePortOpen:
        return "Port jest otwarty, nie można zmienić jego nazwy";
    case cePortClosed:
        return "Port nie jest otwarty";
    case ceOpen:
        return "Nie można otworzyć portu";
    case ceWrite:
        return "Błąd zapisu do portu";
    case ceRead:
        return "Błąd odczytu z portu";
    case ceClose:
        return "Nie można zamknąć portu";
    case ceFlush:
        return "Nie można opróżnić bufora nadawczego portu";
    case ceGetState:
        return "Nie można odczytać ustawień portu";
    case ceSetState:
        return "Nie można ustawić parametrów portu";
    case ceSetupComm:
        return "Nie można ustawić kolejek portu";
    case ceSetTimeouts:
        return "Nie można ustawić limitów czasu portu";
    case ceClearError:
        return "Nie można odczytać stanu portu";
    default:
        return "Błąd portu";
    }
}

// Must cover the same codes as StepText; a code missing here still gets text through the default,
// but only the general "port error".
const char* StepTextEnglish(std::uint8_t code) {
    switch (code) {
    case ceSetBaud:
        return "cannot set the port's baud rate";
    case ceSetStopBits:
        return "cannot set the port's stop bits";
    case ceSetParity:
        return "cannot set the port's parity";
    case ceSetDataBits:
        return "cannot set the port's data bits";
    case cePortOpen:
        return "the port is open, its name cannot change";
    case cePortClosed:
        return "the port is not open";
    case ceOpen:
        return "cannot open the port";
    case ceWrite:
        return "cannot write to the port";
    case ceRead:
        return "cannot read from the port";
    case ceClose:
        return "cannot close the port";
    case ceFlush:
        return "cannot drain the port's output";
    case ceGetState:
        return "cannot read the settings of the port";
    case ceSetState:
        return "cannot set the line settings of the port";
    case ceSetupComm:
        return "cannot set the queues of the port";
    case ceSetTimeouts:
        return "cannot set the time-outs of the port";
    case ceClearError:
        return "cannot read the port's state";
    default:
        return "port error";
    }
}

// One language's words for the parts of the text.
struct TErrorWords {
    // Plain function pointers, so only free or static functions fit; ComposeText calls each
    // without a null check.
    const char* (*Step)(std::uint8_t code);
    // A pointer to a member of TErrorDetail: it selects which language's string to read from
    // whichever error is being described.
    const std::string Platform::TErrorDetail::*Detail;
    std::string (*System)(std::uint32_t error);
    std::string (*Advice)(std::uint32_t error);
    // Opens a bracket that ComposeText closes after the number, so a new language must keep it
    // unclosed.
    const char* Code; // " (kod " or " (code "
};

// Wraps a member call so that it fits TErrorWords::System, and asks the comm layer in force when
// the text is made, not when the error occurred.
std::string PolishSystemText(std::uint32_t error) {
    return Platform::Comm().ErrorText(error);
}

std::string ComposeText(const ECommError& error, const TErrorWords& words) {
    std::string text = words.Step(error.Code);
    // Open's steps name the device they were opening: on this thread that is
    // the last one opened. Other steps may run on a thread that opened none.
    if (error.Code == ceOpen || error.Code == ceGetState || error.Code == ceSetState ||
        error.Code == ceSetupComm || error.Code == ceSetTimeouts) {
        // Read when the text is composed, not stored in the error, so opening another device on
        // this thread first would change the name shown.
        const std::string device = Platform::Comm().LastDevice();
        if (!device.empty())
            text += " " + device;
    }
    // For these two no system call failed, so SysError means nothing.
    if (error.Code == cePortOpen || error.Code == cePortClosed)
        return text + ".";
    // The comm layer's own words say more than the number they came with.
    if (!error.Detail.Empty())
        return text + ": " + error.Detail.*words.Detail + ".";
    // With ceRead and error 5 the English text is "cannot read from the port: ", the system's
    // words, then " (code 5).".
    text +=
        ": " + words.System(error.SysError) + words.Code + std::to_string(error.SysError) + ").";
    // Advice depends on the system's number, so it is added only on this path; errors with a
    // detail text have returned already. It goes on a line of its own, and an empty one adds no
    // blank line.
    const std::string advice = words.Advice(error.SysError);
    if (!advice.empty())
        text += "\n" + advice;
    return text;
}

} // namespace

std::string CommErrorText(const ECommError& error) {
    // The initialisers follow the field order of TErrorWords: step, detail, system text, advice,
    // code. System and Advice have the same signature, so swapping them would still compile.
    return ComposeText(error, {StepText, &Platform::TErrorDetail::Polish, PolishSystemText,
                               Platform::ErrorAdvice, " (kod "});
}

std::string CommErrorTextEnglish(const ECommError& error) {
    return ComposeText(error,
                       {StepTextEnglish, &Platform::TErrorDetail::English,
                        Platform::SystemErrorTextEnglish, Platform::ErrorAdviceEnglish, " (code "});
}

// Takes an exception_ptr, so an error caught in one place, or on another thread, can be worded
// elsewhere. The result is Polish, and empty for a null pointer or an exception that is not an
// ECommError.
std::string CommErrorTextOf(std::exception_ptr error) {
    try {
        // Rethrowing a null exception_ptr is undefined, so null skips straight to the empty
        // result.
        if (error)
            std::rethrow_exception(error);
    } catch (const ECommError& e) {
        return CommErrorText(e);
    } catch (...) {
    }
    return std::string();
}
