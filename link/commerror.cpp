#include "tmodbus.h"

namespace {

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

} // namespace

std::string CommErrorText(const ECommError& error) {
    std::string text = StepText(error.Code);
    // Open's steps name the device they were opening: on this thread that is
    // the last one opened. Other steps may run on a thread that opened none.
    if (error.Code == ceOpen || error.Code == ceGetState || error.Code == ceSetState ||
        error.Code == ceSetupComm || error.Code == ceSetTimeouts) {
        const std::string device = Platform::Comm().LastDevice();
        if (!device.empty())
            text += " " + device;
    }
    // For these two no system call failed, so SysError means nothing.
    if (error.Code == cePortOpen || error.Code == cePortClosed)
        return text + ".";
    text += ": " + Platform::Comm().ErrorText(error.SysError) + " (kod " +
            std::to_string(error.SysError) + ").";
    const std::string advice = Platform::ErrorAdvice(error.SysError);
    if (!advice.empty())
        text += "\n" + advice;
    return text;
}

std::string CommErrorTextOf(std::exception_ptr error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ECommError& e) {
        return CommErrorText(e);
    } catch (...) {
    }
    return std::string();
}
