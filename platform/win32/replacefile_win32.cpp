// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/replacefile.h"

#include "platform/comm.h"
#include "platform/win32/widetext.h"

#include <windows.h>
// ReplaceFile is ours here; the system's is called as ReplaceFileW.
#undef ReplaceFile

#include <cwctype>
#include <vector>

namespace Platform {

namespace {

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash == 0 ? 1 : slash);
}

// CON, NUL, COM1 and their kin name devices in every folder, also with an
// extension ("nul.txt"); opening one to look at it could touch a real port.
bool IsDeviceName(const std::wstring& path) {
    // The colon counts as a separator too, so the drive-relative "C:nul" is cut to "nul" and still
    // recognised.
    const std::size_t slash = path.find_last_of(L"\\/:");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    // Cut at the first dot, not the last: "nul.tar.gz" becomes "nul". With no dot, find gives npos
    // and substr keeps the whole name.
    name = name.substr(0, name.find(L'.'));
    for (wchar_t& c : name)
        c = static_cast<wchar_t>(std::towupper(c));
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (name == device)
            return true;
    }
    // Exactly four characters with a digit from 1 to 9, so COM1 and LPT9 match, while COM0 and
    // COM10 pass as plain names.
    return name.size() == 4 && (name.rfind(L"COM", 0) == 0 || name.rfind(L"LPT", 0) == 0) &&
           name[3] >= L'1' && name[3] <= L'9';
}

// The final target of a path that exists (symbolic links and junctions
// followed); the path itself when that cannot be told.
std::wstring FinalPath(const std::wstring& path) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory, which the caller must
    // be able to resolve before it can refuse it. Full sharing keeps this look from failing
    // because others have the file open.
    const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return path;
    std::vector<wchar_t> buffer(32768);
    const DWORD length =
        GetFinalPathNameByHandleW(h, buffer.data(), DWORD(buffer.size()), FILE_NAME_NORMALIZED);
    CloseHandle(h);
    // On success the length leaves out the closing null; a length of at least the buffer's size is
    // the room that was needed, and the buffer then holds no path.
    if (length == 0 || length >= buffer.size())
        return path;
    return std::wstring(buffer.data(), length);
}

bool Fail(TReplaceError& error, DWORD code) {
    error.Error = code;
    return false;
}

} // namespace

bool ReplaceFile(const std::string& path, std::string_view bytes, TReplaceError& error) {
    return ReplaceFileWith(
        path, [bytes](const TPieceWriter& write) { return write(bytes); }, error);
}

// The new contents go to a temporary file beside the target, which takes the target's place only
// after producing, flushing and closing have all succeeded. Until then the old file is untouched,
// and each failure after the temporary file is made deletes it.
bool ReplaceFileWith(const std::string& path,
                     const std::function<bool(const TPieceWriter&)>& produce,
                     TReplaceError& error) {
    error = {};
    std::wstring target = Wide(path);
    if (IsDeviceName(target)) {
        error.NotRegular = "a device";
        return false;
    }
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    // Only a missing file counts as a new one. A missing folder gives ERROR_PATH_NOT_FOUND and
    // ends here, as do refused access and a malformed name.
    if (!exists && GetLastError() != ERROR_FILE_NOT_FOUND)
        return Fail(error, GetLastError());
    if (exists) {
        // Replacing the path as given would put a plain file where a symbolic link stood; with the
        // final target, the link stays and the file it leads to changes.
        target = FinalPath(target);
        const DWORD finalAttributes = GetFileAttributesW(target.c_str());
        if (finalAttributes != INVALID_FILE_ATTRIBUTES &&
            (finalAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            error.NotRegular = "a directory";
            return false;
        }
    }

    wchar_t temporary[MAX_PATH + 1];
    // Made in the target's own folder, so that the swap is a rename within one volume. The 0 has
    // the system choose a free name and create the file empty, hence TRUNCATE_EXISTING below.
    if (GetTempFileNameW(FolderOf(target).c_str(), L"hv5", 0, temporary) == 0)
        return Fail(error, GetLastError());
    const HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Read before DeleteFileW, which may set an error of its own.
        const DWORD code = GetLastError();
        DeleteFileW(temporary);
        return Fail(error, code);
    }
    DWORD failure = 0;
    // After a failed write, later pieces write nothing and get false at once, so the first error
    // is the one kept.
    const bool produced = produce([&](std::string_view rest) {
        while (failure == 0 && !rest.empty()) {
            DWORD written = 0;
            // At most 1 MiB a call: 2500000 bytes go as 1048576, 1048576 and 402848.
            const DWORD chunk = rest.size() > 1u << 20 ? 1u << 20 : DWORD(rest.size());
            if (!WriteFile(file, rest.data(), chunk, &written, nullptr) || written == 0)
                failure = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
            rest.remove_prefix(written);
        }
        return failure == 0;
    });
    // Given up on its own: nothing of the system's to tell.
    const bool gaveUp = !produced && failure == 0;
    // A stand-by code that keeps the flush and the swap below from running; the caller gets 0 in
    // its place.
    if (gaveUp)
        failure = ERROR_CANCELLED;
    if (failure == 0 && !FlushFileBuffers(file))
        failure = GetLastError();
    // Closed before the swap, as the handle shares nothing and would block it. An earlier failure
    // is not overwritten.
    if (!CloseHandle(file) && failure == 0)
        failure = GetLastError();
    // ReplaceFileW keeps the old file's attributes and security descriptor.
    if (failure == 0 && exists &&
        !::ReplaceFileW(target.c_str(), temporary, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                        nullptr, nullptr))
        failure = GetLastError();
    // Without MOVEFILE_REPLACE_EXISTING, a file that appeared under this name since the check
    // makes the move fail and is not overwritten.
    if (failure == 0 && !exists && !MoveFileExW(temporary, target.c_str(), MOVEFILE_WRITE_THROUGH))
        failure = GetLastError();
    if (failure == 0)
        return true;
    DeleteFileW(temporary);
    return Fail(error, gaveUp ? 0 : failure);
}

std::string ReplaceErrorTextEnglish(const TReplaceError& error) {
    if (!error.NotRegular.empty())
        return "it is " + error.NotRegular + ", not a regular file";
    return SystemErrorTextEnglish(error.Error);
}

} // namespace Platform
