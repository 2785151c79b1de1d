// Named data streams of files, as NTFS keeps them: on Linux a file's stream
// ":name" is its extended attribute "user.name", and the stream's size is the
// attribute value's length. A regular file's own data is its default stream
// "::$DATA"; directories have none.
#pragma once

#include <string>

#include "platform/Handles.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr ULONG FileStreamInformation = 22;

// One record of the stream information; NextEntryOffset is 0 for the last,
// each record starts on an 8-byte boundary, names are UTF-16 of
// StreamNameLength bytes (":name:$DATA").
struct FILE_STREAM_INFORMATION {
    ULONG NextEntryOffset;
    ULONG StreamNameLength;
    LONGLONG StreamSize;
    LONGLONG StreamAllocationSize;
    char16_t StreamName[1];
};
constexpr ULONG FILE_STREAM_INFORMATION_NAME_OFFSET = 24;

// Opens a file or directory for queries only, as CreateFile with no access
// rights, existing objects only and backup semantics (links are followed).
// A path "file:stream" that does not exist as written opens the file whose stream it names, when the file has that
// stream (names compared without regard to case); the query then reports
// every stream of the file. ERROR_FILE_NOT_FOUND, or the open's error.
DWORD OpenFileForQuery(const std::string& path, HANDLE& file);

// False when the file certainly has no named stream (it has no extended
// attribute at all): a cheap test before a query of its streams.
bool MayHaveNamedStreams(const std::string& path);

// The content of the stream that the path "file:stream" names, as reading
// the opened stream gives it. ERROR_FILE_NOT_FOUND when the file has no
// such stream, else the error of reading it.
DWORD ReadStream(const std::string& path, std::string& bytes);

// FileStreamInformation only (STATUS_INVALID_INFO_CLASS for others): the
// records that fit, and STATUS_BUFFER_OVERFLOW when not all of them did.
NTSTATUS NtQueryInformationFile(HANDLE file, void* buffer, ULONG length, ULONG informationClass);

} // namespace ZorPlatform
