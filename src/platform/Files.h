// Durable file replacement, the counterpart of writing a temporary file and
// moving it over the target with replace-existing and write-through semantics;
// files locked with flock; reading a regular file; owner-only directories.
#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// A file opened (created 0600 with O_CREAT) and locked with flock in the given
// mode; the descriptor, and so the lock, goes with the object. Fd() is -1, with
// errno set, when it could not be opened or locked.
class CLockedFile {
public:
    CLockedFile(const std::string& path, int flags, int lockMode);
    ~CLockedFile();
    CLockedFile(const CLockedFile&) = delete;
    CLockedFile& operator=(const CLockedFile&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

// Writes all the bytes, resuming after interruptions; false (errno set) on
// a failure.
bool WriteAll(int descriptor, const std::string& content);

// Creates or truncates the file (owner-only), writes the content and flushes it
// to disk. 0, or the errno value of the failure.
int WriteFileFlushed(const std::string& path, const std::string& content);

// Creates the regular file for writing, or empties the one there, owner-only
// (0600, also when it was there with another mode), without following a link
// in its last component and never opening a device or a FIFO. A descriptor,
// or -1 with errno set.
int CreateOwnerOnlyFile(const std::string& path);

// Renames from over to (replacing it) and flushes the directory entry, so that
// after a crash the target is either the old or the new file. 0 or errno.
int MoveFileReplaceWriteThrough(const std::string& from, const std::string& to);

// Opens the regular file for reading without following a link in its last
// component (as FILE_FLAG_OPEN_REPARSE_POINT does), so that a name taken from
// a request cannot lead elsewhere. A descriptor, or -1 with errno set when the
// file is missing, a link or not a regular file.
int OpenRegularFileNoLinks(const std::string& path);
// The same, following links: for names of files that the caller may read
// wherever they lead. Neither ever opens a device or a FIFO.
int OpenRegularFile(const std::string& path);

// The same without following a link, keeping the file's access time where
// the caller may (the integrity scanner reads every file it watches and
// must not mark them all as read).
int OpenFileForReading(const std::string& path);

// Reads count bytes at the offset (fewer only at the end of the file);
// the number read, or -1 with errno set.
ssize_t ReadFileAt(int descriptor, void* buffer, size_t count, std::uint64_t offset);

// Creates a file that must not exist yet (CREATE_NEW), owner-only, for
// writing: a descriptor, or -1 with errno set (EEXIST when the name is taken,
// by a link too, which is never followed).
int CreateNewFile(const std::string& path);

// GetTempFileName with a unique part nobody can guess: a new owner-only file
// in the folder named by the prefix's first three characters, 16 random hex
// digits and ".tmp", created as CreateNewFile creates, open for reading and
// writing. A descriptor and the file's path, or -1 with errno set.
int CreateUniqueTempFile(const std::string& folder, const std::string& prefix, std::string& path);

// Flushes what was written to the descriptor to disk (FlushFileBuffers).
// 0, or the errno value of the failure.
int FlushFileBuffers(int descriptor);

// Opens the file for reading, sharing it with readers but not with writers, as
// _wfsopen with _SH_DENYWR does: the descriptor holds a shared flock while it
// lives, and a writer holds an exclusive one. A file that a writer holds fails
// as Windows' C library reports a sharing violation: errno EACCES and
// systemError ERROR_SHARING_VIOLATION. Otherwise a descriptor, or -1 with
// errno set and systemError its Win32 code.
int OpenFileDenyWrite(const std::string& path, DWORD& systemError);

// Appends what the descriptor gives up to its end; false on a read error or
// when it gives more than the limit.
bool ReadToEnd(int descriptor, std::string& bytes, std::uint64_t limit = UINT64_MAX);

// Creates the directory and any missing parent, owner-only (0700). 0, or the
// errno value of the failure.
int MakeOwnerDirectories(const std::string& path);

} // namespace ZorPlatform
