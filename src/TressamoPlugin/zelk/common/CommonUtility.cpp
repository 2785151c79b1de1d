/*
 * Builds the database setup program's install command line, converts text between UTF-16 and the
 * ANSI code page, and reads the installation time-out from the registry. The setup program's path
 * lives in one function-local static string: SetSQLSetupProgramPath stores it, and GetFileVersion
 * and GenSQLInstallCommand read it, so the path must be set first. GenSQLInstallCommand reads the
 * program's version and builds the line twice. One copy carries the real password for the caller,
 * and the other carries a mask for the log.
 */
#include "zelk/common/CommonUtility.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/CodePages.h"
#include "platform/LastError.h"
#include "platform/Registry.h"
#include "platform/VersionInfo.h"
#include "platform/WinPrintf.h"
#include "platform/WindowsPaths.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"CommonUtility";
const char16_t* const INSTANCE_NAME = u"ZELK";
const char16_t* const SERVICE_ACCOUNT = u"NT AUTHORITY\\SYSTEM";
// What the logged command line shows in place of the password.
const char16_t* const PASSWORD_MASK = u"********";

// A function-local static is initialised on first use, so the setter and readers share one string
// whatever the static initialisation order.
std::u16string& SetupProgramPath()
{
    static std::u16string path;
    return path;
}

using Version = std::pair<DWORD, DWORD>;

// The setup program's line: its forms differ by release (compared as
// (major, minor) pairs): before 10.0 the old installer's options, from 10.50
// on the licence terms are accepted on the line.
std::u16string SetupCommandLine(const Version& version, const char16_t* password)
{
    const std::u16string& program = SetupProgramPath();
    // Pairs compare major first and then minor, so 9.50 counts as older than 10.0.
    if (version < Version(10, 0))
        return FormatText(u"\"%s\" /qn INSTANCENAME=\"%s\" ADDLOCAL=SQL_Engine SECURITYMODE=SQL SAPWD=\"%s\"",
                          program.c_str(), INSTANCE_NAME, password);
    // For example, 10.25 gets no licence switch while 10.50 and 11.0 get it.
    const char16_t* licence = version >= Version(10, 50) ? u" /IACCEPTSQLSERVERLICENSETERMS" : u"";
    return FormatText(u"\"%s\" /Q /INSTANCENAME=\"%s\" /ACTION=Install /FEATURES=SQLEngine /SECURITYMODE=SQL"
                      u" /HIDECONSOLE /SQLSVCACCOUNT=\"%s\"%s /ADDCURRENTUSERASSQLADMIN /SAPWD=\"%s\"",
                      program.c_str(), INSTANCE_NAME, SERVICE_ACCOUNT, licence, password);
}

// The text up to its first NUL in the ANSI code page, converted in place in out.
template <typename Narrow>
DWORD ToAnsi(std::u16string_view text, Narrow& out)
{
    // Clearing first means every failure path returns with out empty.
    out.clear();
    // Without a NUL, find returns npos and substr keeps the whole text.
    const std::u16string_view converted = text.substr(0, text.find(u'\0'));
    if (converted.empty())
        return 0;
    const int length = static_cast<int>(converted.size());
    // A call with no buffer returns the byte count needed; zero means failure, and the error comes
    // from GetLastError.
    const int size = WideCharToMultiByte(CP_ACP, 0, converted.data(), length, nullptr, 0, nullptr, nullptr);
    if (size == 0)
        return GetLastError();
    out.resize(static_cast<size_t>(size));
    // &out[0] lets the same code fill both std::string and CWipingNarrowString.
    if (WideCharToMultiByte(CP_ACP, 0, converted.data(), length, &out[0], size, nullptr, nullptr) == 0) {
        out.clear();
        return GetLastError();
    }
    return 0;
}

} // namespace

namespace zelk_common_utility {

DWORD __W2A(const std::u16string& text, std::string& out)
{
    return ToAnsi(text, out);
}

DWORD __W2A(std::u16string_view text, CWipingNarrowString& out)
{
    return ToAnsi(text, out);
}

DWORD __A2W(const std::string& text, std::u16string& out)
{
    out.clear();
    // A length of -1 makes the count include the terminating NUL, so empty text needs 1 unit and
    // gives an empty out.
    int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (size == 0)
        return GetLastError();
    std::vector<char16_t> converted(static_cast<size_t>(size));
    if (MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, converted.data(), size) == 0)
        return GetLastError();
    // Assigning from the buffer stops at the NUL that the -1 length wrote.
    out = converted.data();
    return 0;
}

} // namespace zelk_common_utility

void SetSQLSetupProgramPath(const std::u16string& path)
{
    SetupProgramPath() = path;
}

const std::u16string& SQLSetupProgramPath()
{
    return SetupProgramPath();
}

DWORD GetFileVersion(DWORD& major, DWORD& minor)
{
    const std::u16string& program = SetupProgramPath();
    WriteDebugLog(8, SOURCE, __LINE__, u"[GetFileVersion] file[%s], %d", program.c_str(),
                  static_cast<int>(OS::MAX_PATH_UNITS));
    std::string path;
    CFileVersionInfo info;
    // The Windows path is mapped before loading; a failure of either step is logged and returned
    // as it is.
    DWORD error = MapWindowsPath(program, path);
    if (error == ERROR_SUCCESS)
        error = info.Load(path);
    if (error != ERROR_SUCCESS) {
        WriteDebugLog(4, SOURCE, __LINE__, u"[GetFileVersion] Failed to call GetFileVersionInfoSize");
        return error;
    }
    VS_FIXEDFILEINFO fixed{};
    if (!info.QueryFixedInfo(fixed)) {
        WriteDebugLog(4, SOURCE, __LINE__, u"[GetFileVersion] Failed to call VerQueryValue");
        return ERROR_RESOURCE_TYPE_NOT_FOUND;
    }
    // The high word is the major version and the low word the minor; for example, 0x000A0032 gives
    // 10.50.
    major = fixed.dwFileVersionMS >> 16;
    minor = fixed.dwFileVersionMS & 0xFFFF;
    return 0;
}

std::int32_t GenSQLInstallCommand(char16_t* command, const char16_t* password)
{
    WriteDebugLog(8, SOURCE, __LINE__, u"[GenSQLInstallCommand] installer[%s], %d", SetupProgramPath().c_str(),
                  static_cast<int>(SQL_INSTALL_COMMAND_SIZE));
    Version version;
    // A failed version read returns here, before command is written.
    if (DWORD error = GetFileVersion(version.first, version.second))
        return static_cast<std::int32_t>(error);
    WriteDebugLog(8, SOURCE, __LINE__, u"[GenSQLInstallCommand] %d.%d", static_cast<int>(version.first),
                  static_cast<int>(version.second));
    // A null password becomes an empty one.
    const std::u16string line = SetupCommandLine(version, password ? password : u"");
    // The line is built a second time with the mask, so the logged line never holds the real
    // password.
    WriteDebugLog(8, SOURCE, __LINE__, u"[GenSQLInstallCommand] Cmd:[%s]", SetupCommandLine(version, PASSWORD_MASK).c_str());
    // size excludes the NUL, so 1023 units fit in 1024 and 1024 units do not.
    if (line.size() >= SQL_INSTALL_COMMAND_SIZE) {
        WriteDebugLog(4, SOURCE, __LINE__, u"[GenSQLInstallCommand] The command needs %d characters, more than %d",
                      static_cast<int>(line.size()), static_cast<int>(SQL_INSTALL_COMMAND_SIZE - 1));
        command[0] = u'\0';
        return static_cast<std::int32_t>(ERROR_INSUFFICIENT_BUFFER);
    }
    // The copy includes the NUL.
    std::memcpy(command, line.c_str(), (line.size() + 1) * sizeof(char16_t));
    return 0;
}

DWORD GetRegDWORD()
{
    CRegistryKey key;
    // The key is opened with query rights only, in the platform's default registry view.
    DWORD error = key.Open(HKEY_LOCAL_MACHINE, ZELK_ADDON_KEY, KEY_QUERY_VALUE | OS::DEFAULT_REGISTRY_VIEW);
    if (error != ERROR_SUCCESS) {
        WriteDebugLog(4, SOURCE, __LINE__, u"[GetRegDWORD] Unable to open registry key 'HKLM\\%s\\%s'. Error=%ld.",
                      ZELK_ADDON_KEY, SQL_INSTALL_TIME_VALUE, static_cast<std::int32_t>(error));
        return DEFAULT_SQL_INSTALL_TIME_MS;
    }
    // Read into four bytes whatever the value's type, as the installers do.
    DWORD type = 0;
    std::string data;
    // Data longer than four bytes falls back to the default; shorter data keeps zero high bytes.
    if (key.QueryValue(SQL_INSTALL_TIME_VALUE, type, data) != ERROR_SUCCESS || data.size() > sizeof(DWORD))
        return DEFAULT_SQL_INSTALL_TIME_MS;
    unsigned char bytes[sizeof(DWORD)] = {};
    std::memcpy(bytes, data.data(), data.size());
    // Bytes are assembled low byte first; for example, A0 BB 0D gives 0x000DBBA0, which is 900000.
    // The fourth byte is widened before the shift so it cannot overflow int.
    return static_cast<DWORD>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<DWORD>(bytes[3]) << 24);
}
