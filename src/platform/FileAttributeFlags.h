// File attribute flags, as the attribute query reports them, read from what
// Linux keeps of a file: no write bit is read-only, a leading "." hidden, a
// special file (device node, FIFO, socket) a device, fewer blocks than the
// size a sparse file, the compressed and encrypted inode flags as they are,
// and links and mount points the reparse points. A file with none of these
// is normal.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x00000040;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
constexpr DWORD FILE_ATTRIBUTE_SPARSE_FILE = 0x00000200;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x00000800;
constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x00001000;
constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x00002000;
constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x00004000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// The flags of the file that the path names (a link itself, not its
// target: a link to a directory is a directory and a reparse point);
// INVALID_FILE_ATTRIBUTES, with errno set, when it cannot be looked at.
DWORD GetFileAttributes(const std::string& path);

// What a reparse point leads to: a link's target as written, or the source
// of the file system mounted at the path as the mount table names it.
// EINVAL for anything else; 0 or errno.
int GetReparseTarget(const std::string& path, std::string& target);

} // namespace ZorPlatform
