// SPDX-License-Identifier: GPL-3.0-or-later
// Texts of POSIX error numbers for the port's users.
#include "platform/comm.h"

#include <cerrno>
#include <cstring>
#include <locale.h>

namespace Platform {

namespace {

// Fixed texts: the windows are Polish under any locale, and the C library
// speaks the locale's language (English under C or en_US).
const char* PortErrorText(int error) {
    switch (error) {
    case ENOENT:
        return "Nie ma takiego pliku ani katalogu";
    case EACCES:
        return "Brak dostępu";
    case EBUSY:
        return "Urządzenie jest zajęte";
    case EIO:
        return "Błąd wejścia/wyjścia";
    case ENOTTY:
        return "To urządzenie nie jest portem szeregowym";
    case ENXIO:
        return "Nie ma takiego urządzenia ani adresu";
    case EAGAIN:
        return "Zasób chwilowo niedostępny";
    case ENODEV:
        return "Nie ma takiego urządzenia";
    default:
        return nullptr;
    }
}

// strerror_r is the GNU one (returns the text) or the XSI one (fills buf).
[[maybe_unused]] std::string Text(const char* gnuResult, const char*) {
    return gnuResult;
}
[[maybe_unused]] std::string Text(int xsiResult, const char* buffer) {
    return xsiResult == 0 ? buffer : "Nieznany błąd";
}

} // namespace

std::string SystemErrorText(std::uint32_t error) {
    if (const char* own = PortErrorText(static_cast<int>(error)))
        return own;
    char text[256] = {};
    return Text(strerror_r(static_cast<int>(error), text, sizeof text), text);
}

std::string ErrorAdvice(std::uint32_t error) {
    switch (static_cast<int>(error)) {
    case EACCES:
        // Debian gives the serial devices to the group dialout; a new
        // membership counts from the next login.
        return "Dołącz do grupy dialout (sudo usermod -aG dialout $USER), "
               "wyloguj się i zaloguj ponownie.";
    case EBUSY:
        return "Port jest używany przez inny program: zamknij go i spróbuj ponownie.";
    default:
        return std::string();
    }
}

std::string SystemErrorTextEnglish(std::uint32_t error) {
    // strerror_l is thread-safe and ignores the process's locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    if (!cLocale)
        return "error " + std::to_string(error);
    return strerror_l(static_cast<int>(error), cLocale);
}

std::string ErrorAdviceEnglish(std::uint32_t error) {
    switch (static_cast<int>(error)) {
    case EACCES:
        return "Join the group dialout (sudo usermod -aG dialout $USER), "
               "then log out and in again.";
    case EBUSY:
        return "Another program is using the port: close it and try again.";
    default:
        return std::string();
    }
}

} // namespace Platform
