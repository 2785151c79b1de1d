// The resources of our own modules. A Linux executable or shared object keeps
// its version record, string table, message table and type library in named sections of its
// ELF file (put there at build time by hva_module_resources), and they are
// read from the file alone, as Windows reads a module's resources without
// loading it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// Reads size bytes of an image at the offset; false when it has fewer.
using ImageReader = std::function<bool(std::uint64_t offset, std::size_t size, std::string& bytes)>;

inline constexpr const char* VERSION_SECTION = ".hva.version";
inline constexpr const char* STRING_TABLE_SECTION = ".hva.strings";
inline constexpr const char* TYPE_LIBRARY_SECTION = ".hva.typelib";
// The message table: a message catalogue (MessageTables.h).
inline constexpr const char* MESSAGE_TABLE_SECTION = ".hva.messages";

// The largest resource section read.
inline constexpr std::size_t MAX_RESOURCE_SECTION = 1 << 20;

// Opens a regular file (a link is followed; nothing else is opened) and hands
// a reader of it to use. ERROR_BAD_EXE_FORMAT for what is no regular file, the
// code of the failure to open it, or what use returns.
DWORD ReadImageFile(const std::string& path, const std::function<DWORD(const ImageReader&)>& use);

bool IsElfImage(const ImageReader& read);

// The contents of the named section of an ELF file (32- or 64-bit,
// little-endian). ERROR_BAD_EXE_FORMAT for what is no such file;
// ERROR_RESOURCE_TYPE_NOT_FOUND when it has no section of that name;
// ERROR_RESOURCE_DATA_NOT_FOUND when the section cannot be read or is larger
// than MAX_RESOURCE_SECTION.
DWORD ReadElfSection(const ImageReader& read, const std::string& name, std::string& bytes);

// LoadString from a module file: the string with the number in its string
// table. ERROR_RESOURCE_TYPE_NOT_FOUND when the module has no string table,
// ERROR_RESOURCE_NAME_NOT_FOUND when the table has no such string.
DWORD LoadModuleString(const std::string& path, UINT id, std::u16string& text);
// The string with the number in a string table section's bytes.
bool FindTableString(const std::string& table, UINT id, std::u16string& text);

// The module's type library, as it was built in.
DWORD LoadModuleTypeLibrary(const std::string& path, std::string& bytes);

// What a module's version record says: the fixed file and product versions
// (four numbers each), the file type (VFT_APP or VFT_DLL) and the string
// values of its one translation, U.S. English in Unicode.
struct CVersionRecord {
    std::uint16_t fileVersion[4] = {};
    std::uint16_t productVersion[4] = {};
    DWORD fileType = 0;
    std::vector<std::pair<std::u16string, std::u16string>> values;
};

inline constexpr DWORD VS_FIXED_INFO_SIGNATURE = 0xFEEF04BD;
inline constexpr DWORD VFT_APP = 1;
inline constexpr DWORD VFT_DLL = 2;

// The record as the version calls read it (a VS_VERSIONINFO block).
std::string EncodeVersionRecord(const CVersionRecord& record);
// The section bytes of a string table: for each string its number (32 bits),
// its length in UTF-16 units (16 bits) and its UTF-16LE text, all
// little-endian.
std::string EncodeStringTable(const std::map<UINT, std::u16string>& strings);

} // namespace ZorPlatform
