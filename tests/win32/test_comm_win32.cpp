// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows comm layer itself, under Wine: a failing call keeps its error
// number whatever runs after it, a call that succeeds leaves it alone, the
// system's texts come as UTF-8, and port names from COM10 on go through the
// device namespace. No test opens COM1 to COM9; every name used is checked
// to lead to no device first.
#include "platform/comm.h"
#include "platform/localetext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using Platform::SystemComm;
using Platform::TCommApi;

namespace {

// Whether Windows knows a device under the name: a test must not open one.
bool IsDevice(const std::string& name) {
    wchar_t target[512];
    const std::wstring wide(name.begin(), name.end());
    return QueryDosDeviceW(wide.c_str(), target, 512) != 0;
}

// A handle that was valid once: every call on it fails with ERROR_INVALID_HANDLE.
HANDLE StaleHandle() {
    const HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(h);
    return h;
}

// Work that overwrites GetLastError, as the throw of an ECommError, Open's
// clean-up and a destructor may: a successful call that clears it, one that
// fails with another number, an allocation.
void Clobber() {
    SetLastError(ERROR_GEN_FAILURE);
    CloseHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    SetLastError(0);
    std::vector<std::string> waste(64, std::string(1000, 'x'));
    (void)GetFileAttributesW(L"Z:\\no\\such\\file");
}

struct TFailingCall {
    const char* Name;
    std::function<bool(TCommApi&, HANDLE)> Call;
};

const TFailingCall FailingCalls[] = {
    {"GetState",
     [](TCommApi& c, HANDLE h) {
         DCB d{};
         return c.GetState(h, d);
     }},
    {"SetState",
     [](TCommApi& c, HANDLE h) {
         DCB d{};
         d.DCBlength = sizeof d;
         return c.SetState(h, d);
     }},
    {"SetupQueues", [](TCommApi& c, HANDLE h) { return c.SetupQueues(h, 32768, 32768); }},
    {"SetTimeouts",
     [](TCommApi& c, HANDLE h) {
         COMMTIMEOUTS t{};
         return c.SetTimeouts(h, t);
     }},
    {"Write",
     [](TCommApi& c, HANDLE h) {
         std::uint32_t n = 0;
         return c.Write(h, "x", 1, &n);
     }},
    {"Read",
     [](TCommApi& c, HANDLE h) {
         char b[4];
         std::uint32_t n = 0;
         return c.Read(h, b, 4, &n);
     }},
    {"FlushOutput", [](TCommApi& c, HANDLE h) { return c.FlushOutput(h); }},
    {"ClearError",
     [](TCommApi& c, HANDLE h) {
         std::uint32_t e = 0;
         COMSTAT s{};
         return c.ClearError(h, &e, &s);
     }},
    {"CloseDevice", [](TCommApi& c, HANDLE h) { return c.CloseDevice(h); }},
};

} // namespace

TEST(Win32Errors, EachFailingCallKeepsItsErrorWhateverRunsAfterIt) {
    TCommApi& comm = SystemComm();
    for (const TFailingCall& call : FailingCalls) {
        SCOPED_TRACE(call.Name);
        EXPECT_FALSE(call.Call(comm, StaleHandle()));
        Clobber();
        EXPECT_EQ(comm.LastError(), static_cast<std::uint32_t>(ERROR_INVALID_HANDLE));
    }
}

TEST(Win32Errors, AFailedOpenKeepsItsErrorThroughACloseThatSucceeds) {
    TCommApi& comm = SystemComm();
    ASSERT_FALSE(IsDevice("COM87"));
    EXPECT_EQ(comm.OpenDevice("COM87"), INVALID_HANDLE_VALUE);
    const std::uint32_t error = comm.LastError();
    EXPECT_NE(error, 0u);
    Clobber();
    // Open's clean-up: the close succeeds and must not disturb the error.
    EXPECT_TRUE(comm.CloseDevice(CreateEventW(nullptr, TRUE, FALSE, nullptr)));
    EXPECT_EQ(comm.LastError(), error);
}

TEST(Win32Errors, EachThreadHasItsOwnError) {
    TCommApi& comm = SystemComm();
    EXPECT_FALSE(comm.CloseDevice(StaleHandle()));
    std::uint32_t other = 0;
    std::thread([&] {
        comm.OpenDevice("COM88");
        other = comm.LastError();
    }).join();
    EXPECT_NE(other, static_cast<std::uint32_t>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(comm.LastError(), static_cast<std::uint32_t>(ERROR_INVALID_HANDLE));
}

// COM10 and above exist only in the device namespace ("\\.\COM10"); the
// plain name is what COM1 to COM9 and every other name keep.
TEST(Win32PortNames, FromCom10OnTheDeviceNamespace) {
    struct TCase {
        const char* Name;
        const char* Path;
    };
    const TCase cases[] = {
        {"COM10", "\\\\.\\COM10"},
        {"com21", "\\\\.\\com21"},
        {"COM255", "\\\\.\\COM255"},
        {"COM010", "\\\\.\\COM010"},
        {"COMX", "COMX"},
        {"COM1X", "COM1X"},
        {"COM", "COM"},
        {"\\\\.\\COM11", "\\\\.\\COM11"},
        {"LPT12", "LPT12"},
    };
    TCommApi& comm = SystemComm();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Platform::DevicePath(c.Name), c.Path);
        // Error texts name the port as the user gave it.
        ASSERT_FALSE(IsDevice(c.Name)) << "a device of this name exists here";
        EXPECT_EQ(comm.OpenDevice(c.Name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(comm.LastDevice(), c.Name);
    }
}

namespace {
bool IsUtf8(const std::string& text) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                               static_cast<int>(text.size()), nullptr, 0) > 0;
}
} // namespace

TEST(Win32Texts, SystemMessagesAreUtf8WithoutTheirLineEnd) {
    TCommApi& comm = SystemComm();
    for (const DWORD error :
         {ERROR_FILE_NOT_FOUND, ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, ERROR_SEM_TIMEOUT}) {
        SCOPED_TRACE(error);
        const std::string text = comm.ErrorText(error);
        ASSERT_FALSE(text.empty());
        EXPECT_TRUE(IsUtf8(text)) << text;
        EXPECT_NE(text.back(), '\n');
        EXPECT_NE(text.back(), '.');
        EXPECT_NE(text, "nieznany błąd systemu");
    }
    // The tests run as a Polish user: the system's text has Polish letters,
    // which must arrive as UTF-8, not in the ANSI code page.
    ASSERT_EQ(GetUserDefaultUILanguage(), MAKELANGID(LANG_POLISH, SUBLANG_POLISH_POLAND));
    EXPECT_EQ(comm.ErrorText(ERROR_INVALID_HANDLE), "Nieprawidłowy uchwyt");
    EXPECT_EQ(comm.ErrorText(0xDEADBEEF), "nieznany błąd systemu");
}

TEST(Win32Texts, APortHeldByAnotherProgramSaysWhatToDo) {
    EXPECT_EQ(Platform::ErrorAdvice(ERROR_ACCESS_DENIED),
              "Port jest używany przez inny program: zamknij go i spróbuj ponownie.");
    EXPECT_EQ(Platform::ErrorAdvice(ERROR_FILE_NOT_FOUND), "");
}

// The command-line tools' texts are English under a Polish user too.
TEST(Win32Texts, EnglishTextsWhateverTheUsersLanguage) {
    ASSERT_EQ(GetUserDefaultUILanguage(), MAKELANGID(LANG_POLISH, SUBLANG_POLISH_POLAND));
    for (const DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE}) {
        SCOPED_TRACE(error);
        const std::string text = Platform::SystemErrorTextEnglish(error);
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text, SystemComm().ErrorText(error));
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) {
            return c >= ' ' && c <= '~';
        })) << text;
        EXPECT_NE(text.back(), '.');
    }
    EXPECT_EQ(Platform::ErrorAdviceEnglish(ERROR_ACCESS_DENIED),
              "Another program is using the port: close it and try again.");
    EXPECT_EQ(Platform::ErrorAdviceEnglish(ERROR_FILE_NOT_FOUND), "");
}

// The user's regional texts for the log header, as UTF-8. The
// tests run under pl_PL.UTF-8 (scripts/wine.sh), which Wine takes for the user's locale.
TEST(Win32LocaleText, PolishTimeAndDateAsTheSystemFormatsThem) {
    ASSERT_EQ(GetUserDefaultLCID(),
              MAKELCID(MAKELANGID(LANG_POLISH, SUBLANG_POLISH_POLAND), SORT_DEFAULT));
    std::tm moment{};
    moment.tm_year = 2026 - 1900;
    moment.tm_mon = 0;
    moment.tm_mday = 5;
    moment.tm_wday = 1;
    moment.tm_hour = 7;
    moment.tm_min = 4;
    moment.tm_sec = 9;
    EXPECT_EQ(LocaleTimeText(moment), "07:04:09");
    // Windows writes the Polish short date as dd.MM.yyyy, Wine as d.MM.yyyy.
    const std::string date = LocaleDateText(moment);
    EXPECT_TRUE(date == "05.01.2026" || date == "5.01.2026") << date;
}
