#include "platform/Registry.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <iconv.h>
#include <sys/stat.h>

#include "platform/Environment.h"
#include "platform/Files.h"

namespace ZorPlatform {

namespace {

const char SUBKEYS_FILE[] = ".subkeys";
const char VALUES_FILE[] = ".values";
const char HEX_DIGITS[] = "0123456789ABCDEF";

struct CValueRecord {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

const char* HiveName(HKEY root)
{
    switch (root) {
    case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    case HKEY_USERS: return "HKEY_USERS";
    default: return nullptr;
    }
}

char FoldedAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldedAscii(a[i]) != FoldedAscii(b[i]))
            return false;
    }
    return true;
}

void AppendHexByte(std::string& out, unsigned char byte)
{
    out += HEX_DIGITS[byte >> 4];
    out += HEX_DIGITS[byte & 0xF];
}

// The folder name of a key name: nothing in it can be "." or ".." or hold "/".
std::string EncodedName(const std::string& name)
{
    std::string out;
    for (char c : name) {
        const char folded = FoldedAscii(c);
        if ((folded >= 'a' && folded <= 'z') || (folded >= '0' && folded <= '9') || folded == '-' || folded == '_')
            out += folded;
        else
            AppendHexByte(out += '%', static_cast<unsigned char>(c));
    }
    return out;
}

// The pieces of a "\"-separated path; empty pieces name nothing.
std::vector<std::string> KeyPathPieces(const std::string& subKey)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= subKey.size()) {
        size_t end = subKey.find('\\', start);
        if (end == std::string::npos)
            end = subKey.size();
        if (end > start)
            pieces.push_back(subKey.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string Hex(const std::string& bytes)
{
    std::string out;
    for (unsigned char byte : bytes)
        AppendHexByte(out, byte);
    return out;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool FromHex(const std::string& text, std::string& bytes)
{
    if (text.size() % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

// "<hex name> <type> <hex data>"
bool ParseValueLine(const std::string& line, CValueRecord& record)
{
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    if (second == std::string::npos || second == first + 1)
        return false;
    char* end = nullptr;
    const std::string type = line.substr(first + 1, second - first - 1);
    const unsigned long number = std::strtoul(type.c_str(), &end, 10);
    if (*end != '\0')
        return false;
    record.type = static_cast<DWORD>(number);
    return FromHex(line.substr(0, first), record.name) && FromHex(line.substr(second + 1), record.data);
}

// A key without the file has no values.
bool ReadValues(const std::string& folder, std::vector<CValueRecord>& values)
{
    values.clear();
    std::ifstream in(folder + "/" + VALUES_FILE, std::ios::binary);
    if (!in)
        return true;
    std::string line;
    while (std::getline(in, line)) {
        CValueRecord record;
        if (!ParseValueLine(line, record))
            return false;
        values.push_back(record);
    }
    return in.eof();
}

// Replaces the file whole, so a reader never sees half of it.
DWORD ReplaceFile(const std::string& path, const std::string& content)
{
    const std::string temporary = path + ".new";
    int error = WriteFileFlushed(temporary, content);
    if (error == 0)
        error = MoveFileReplaceWriteThrough(temporary, path);
    return error == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(error);
}

DWORD WriteValues(const std::string& folder, const std::vector<CValueRecord>& values)
{
    std::string content;
    for (const CValueRecord& value : values)
        content += Hex(value.name) + " " + std::to_string(value.type) + " " + Hex(value.data) + "\n";
    return ReplaceFile(folder + "/" + VALUES_FILE, content);
}

bool IsFolder(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Moves from the folder of a key to that of its subkey, which is created and
// listed in its parent when missing.
DWORD OpenOrCreateSubkey(std::string& folder, const std::string& name)
{
    const std::string parent = folder;
    folder = parent + "/" + EncodedName(name);
    if (IsFolder(folder))
        return ERROR_SUCCESS;
    if (!MakePrivateDirectory(folder))
        return Win32ErrorFromErrno(errno);
    std::ifstream in(parent + "/" + SUBKEYS_FILE, std::ios::binary);
    const std::string listed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ReplaceFile(parent + "/" + SUBKEYS_FILE, listed + Hex(name) + "\n");
}

// Text from one encoding into another; false for input that is not valid in
// its encoding.
bool Convert(const char* to, const char* from, const std::string& in, std::string& out)
{
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    out.clear();
    char* next = const_cast<char*>(in.data());
    size_t left = in.size();
    bool ok = true;
    while (ok && left > 0) {
        char buffer[1024];
        char* written = buffer;
        size_t room = sizeof buffer;
        ok = iconv(converter, &next, &left, &written, &room) != static_cast<size_t>(-1) || errno == E2BIG;
        out.append(buffer, static_cast<size_t>(written - buffer));
    }
    iconv_close(converter);
    return ok;
}

// The UTF-16LE units before the first terminator.
std::string UpToTerminator(const std::string& data)
{
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        if (data[i] == 0 && data[i + 1] == 0)
            return data.substr(0, i);
    }
    return data.substr(0, data.size() & ~static_cast<size_t>(1));
}

} // namespace

std::string RegistryKeyFolder(HKEY root, const std::string& subKey)
{
    const char* hive = HiveName(root);
    if (!hive)
        return std::string();
    std::string folder = PlatformPath(std::string("registry/") + hive);
    for (const std::string& piece : KeyPathPieces(subKey))
        folder += "/" + EncodedName(piece);
    return folder;
}

DWORD RegQueryValueEx(HKEY root, const std::string& subKey, const std::string& valueName, DWORD& type,
                      std::string& data)
{
    const std::string folder = RegistryKeyFolder(root, subKey);
    if (folder.empty())
        return ERROR_INVALID_HANDLE;
    if (!IsFolder(folder))
        return ERROR_FILE_NOT_FOUND;
    std::vector<CValueRecord> values;
    if (!ReadValues(folder, values))
        return ERROR_INVALID_DATA;
    for (const CValueRecord& value : values) {
        if (SameName(value.name, valueName)) {
            type = value.type;
            data = value.data;
            return ERROR_SUCCESS;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

DWORD RegSetValueEx(HKEY root, const std::string& subKey, const std::string& valueName, DWORD type,
                    const std::string& data)
{
    const char* hive = HiveName(root);
    if (!hive)
        return ERROR_INVALID_HANDLE;
    std::string folder = PlatformPath(std::string("registry/") + hive);
    if (!MakePrivateDirectories(folder))
        return Win32ErrorFromErrno(errno);
    for (const std::string& piece : KeyPathPieces(subKey)) {
        if (DWORD error = OpenOrCreateSubkey(folder, piece))
            return error;
    }
    std::vector<CValueRecord> values;
    if (!ReadValues(folder, values))
        return ERROR_INVALID_DATA;
    bool replaced = false;
    for (CValueRecord& value : values) {
        if (SameName(value.name, valueName)) {
            value.type = type;
            value.data = data;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        values.push_back(CValueRecord{valueName, type, data});
    return WriteValues(folder, values);
}

DWORD RegGetStringValue(HKEY root, const std::string& subKey, const std::string& valueName, std::string& text)
{
    DWORD type = REG_NONE;
    std::string data;
    if (DWORD error = RegQueryValueEx(root, subKey, valueName, type, data))
        return error;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_UNSUPPORTED_TYPE;
    return Convert("UTF-8", "UTF-16LE", UpToTerminator(data), text) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

DWORD RegSetStringValue(HKEY root, const std::string& subKey, const std::string& valueName, const std::string& text)
{
    std::string data;
    if (!Convert("UTF-16LE", "UTF-8", text, data))
        return ERROR_INVALID_DATA;
    return RegSetValueEx(root, subKey, valueName, REG_SZ, data + std::string(2, '\0'));
}

} // namespace ZorPlatform
