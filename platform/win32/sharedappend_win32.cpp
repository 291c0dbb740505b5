// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sharedappend.h"

#include "platform/win32/widetext.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace Platform {

namespace {

// The system's text without its closing full stop and line break; the number appears only when the
// system has no text for it.
std::string SystemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = length > 0 ? Narrow(text) : std::string();
    if (text != nullptr)
        LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == ' ' || result.back() == '.'))
        result.pop_back();
    return result.empty() ? "Windows error " + std::to_string(error) : result;
}

// The writers' lock: a byte no record reaches, as LockForWriting takes
// (2^63 - 2^32 + 1, another byte than that one's, so that the two never
// meet), waited for at most a second.
class TWriterTurn {
public:
    explicit TWriterTurn(HANDLE file) : File(file) {
        // The high half gives 0x7FFFFFFF * 2^32 = 2^63 - 2^32, and the low half adds the 1. A lock
        // may lie beyond the end of the file and does not make it grow.
        At.Offset = 1;
        At.OffsetHigh = 0x7FFFFFFF;
        using namespace std::chrono;
        const auto until = steady_clock::now() + seconds(1);
        // FAIL_IMMEDIATELY makes each attempt return at once; without it the call would wait as
        // long as another writer held the byte, and the time limit could not work.
        while (
            !LockFileEx(File, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &At)) {
            if (steady_clock::now() >= until)
                return; // the one append still lands whole
            std::this_thread::sleep_for(milliseconds(2));
        }
        // Reached only with the lock taken, so the destructor does not unlock a byte this object
        // never had.
        Held = true;
    }
    ~TWriterTurn() {
        if (Held)
            UnlockFileEx(File, 0, 1, 0, &At);
    }
    // A copy would unlock the same byte a second time.
    TWriterTurn(const TWriterTurn&) = delete;
    TWriterTurn& operator=(const TWriterTurn&) = delete;

private:
    // Borrowed: AppendShared closes it, after this object is gone.
    HANDLE File;
    OVERLAPPED At{};
    bool Held = false;
};

// The file's last byte as 0 to 255, or -1 if the file is empty or cannot be read.
int LastByte(HANDLE file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart == 0)
        return -1;
    OVERLAPPED at{};
    const ULONGLONG offset = static_cast<ULONGLONG>(size.QuadPart) - 1;
    // The offset goes in two halves: a size of 2^32 + 1 gives offset 2^32, which is low 0 and high
    // 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    unsigned char byte = 0;
    DWORD read = 0;
    if (!ReadFile(file, &byte, 1, &read, &at) || read != 1)
        return -1;
    return byte;
}

} // namespace

// Adds one record, preceded by endBefore if the file does not already end with it, so a line left
// unfinished by another writer does not run into this one.
bool AppendShared(const std::string& path, const char* bytes, std::size_t count, char endBefore,
                  std::string& error) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every WriteFile lands at the
    // end of the file as a whole, whoever else appends meanwhile.
    const HANDLE file = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemText(GetLastError());
        return false;
    }
    DWORD failure = ERROR_SUCCESS;
    {
        // The last byte must be read and the record written in the same turn; otherwise another
        // writer could append between them and the separator would be missing or doubled. The turn
        // ends with this block, before the handle is closed.
        const TWriterTurn turn(file);
        std::vector<char> record;
        const int last = LastByte(file);
        // The cast matches LastByte's range: a plain char above 127 may be negative and would
        // never be equal. An empty file gives -1 and gets no separator.
        if (last >= 0 && last != static_cast<unsigned char>(endBefore))
            record.push_back(endBefore);
        // Separator and bytes are joined into one buffer because only a single WriteFile lands as
        // a whole.
        record.insert(record.end(), bytes, bytes + count);
        DWORD written = 0;
        if (!WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr))
            failure = GetLastError();
        else if (written != record.size())
            failure = ERROR_DISK_FULL;
        else if (!FlushFileBuffers(file) && GetLastError() != ERROR_ACCESS_DENIED)
            // An append-only handle may not be allowed to flush: the line is
            // written all the same, and the system writes it out by itself.
            failure = GetLastError();
    }
    CloseHandle(file);
    if (failure != ERROR_SUCCESS) {
        error = SystemText(failure);
        return false;
    }
    return true;
}

// Makes each missing folder along the path, from the top down.
bool MakeFolders(const std::string& path, std::string& error) {
    const std::wstring wide = Wide(path);
    // The search starts behind the root of a drive path: for C:\a\b it first finds the separator
    // at 4 and makes C:\a, then finds none and makes the whole path.
    for (std::size_t end = wide.find_first_of(L"\\/", 3);;
         end = wide.find_first_of(L"\\/", end + 1)) {
        const std::wstring part = wide.substr(0, end);
        if (!part.empty() && !CreateDirectoryW(part.c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            error = SystemText(GetLastError());
            return false;
        }
        if (end == std::wstring::npos)
            break;
    }
    // ERROR_ALREADY_EXISTS is also what a plain file of that name gives, so the end result is
    // checked to be a folder.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = SystemText(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

std::string UserName() {
    wchar_t name[257] = {};
    // Room for 256 characters, the longest user name Windows allows, and the closing null.
    DWORD length = 257;
    if (!GetUserNameW(name, &length))
        return "?";
    return Narrow(name);
}

std::string DocumentsFolder() {
    wchar_t* folder = nullptr;
    std::string result;
    if (SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &folder) == S_OK)
        result = Narrow(folder);
    // Must be called even when the folder was not found; the result is then empty.
    CoTaskMemFree(folder);
    return result;
}

// Minutes east of UTC at that moment, daylight saving included: where 12:00 UTC is 14:00 local,
// the difference is 7200 s and the result 120. West of UTC it is negative; a failed conversion
// gives 0.
int UtcOffsetMinutes(std::time_t moment) {
    std::tm local{};
    if (localtime_s(&local, &moment) != 0)
        return 0;
    // The local calendar time read as if it were UTC, less the moment.
    const std::time_t asUtc = _mkgmtime(&local);
    return asUtc == -1 ? 0 : static_cast<int>((asUtc - moment) / 60);
}

} // namespace Platform
