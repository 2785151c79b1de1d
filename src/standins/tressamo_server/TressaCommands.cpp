// The answers of the server's command handler to the console CGI library's
// requests, from the state file:
//   ini.<section>.<key>=<number>       CMDHO_GET_INI_INT; absent: the value of the INI
//                                      file the request names, else of the server's
//                                      plovscan.ini ("Local_Path" of the registry), else
//                                      the request's default
//   account.<index>=<name>             CMDHO_GET_ACCOUNT_BY_INDEX ("1", name; absent: "0", "")
//   backup.inProgress=<0|1>            CMDHO_IS_DATABASE_BACKUP_IN_PROGRESS, with
//   backup.time=YYYY-MM-DD hh:mm:ss.mmm  the time as SYSTEMTIME fields
//   sso.config=<text>                  CMDHO_GET_SSO_CFG (the whole reply)
#include <cstdio>
#include <string>

#include "CommandTable.h"
#include "platform/ProfileFiles.h"
#include "platform/Registry.h"
#include "platform/WideText.h"

namespace ZorPlatform::Standins {

namespace {

std::string Token(const std::vector<std::u16string>& tokens, size_t index)
{
    return index < tokens.size() ? Utf16ToUtf8(tokens[index]) : std::string();
}

std::u16string Join(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i ? "\t" : "") + fields[i];
    return Utf8ToUtf16(line);
}

// 0 = Sunday, for a date of the Gregorian calendar.
int DayOfWeek(int year, int month, int day)
{
    static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3)
        year -= 1;
    return (year + year / 4 - year / 100 + year / 400 + offsets[(month + 11) % 12] + day) % 7;
}

// The server's plovscan.ini, as its setup recorded the install folder in
// the 32-bit registry view; "" when it did not.
std::u16string ServerIniFile()
{
    CRegistryKey key;
    DWORD type = 0;
    std::string data;
    if (key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark\\Tressamo\\service\\Information", KEY_QUERY_VALUE | KEY_WOW64_32KEY) !=
            ERROR_SUCCESS ||
        key.QueryValue(u"Local_Path", type, data) != ERROR_SUCCESS || type != REG_SZ)
        return std::u16string();
    return UpToFirstZero(FromUtf16LeBytes(data)) + u"plovscan.ini";
}

std::u16string IniInt(const std::vector<std::u16string>& tokens, const CStateView& state)
{
    const std::string stated = state.Value("ini." + Token(tokens, 2) + "." + Token(tokens, 3));
    if (!stated.empty())
        return Utf8ToUtf16(stated);
    const std::u16string named = Utf8ToUtf16(Token(tokens, 5));
    const std::u16string file = named.empty() ? ServerIniFile() : named;
    const std::u16string defaultText = Utf8ToUtf16(Token(tokens, 4));
    char16_t value[256] = {};
    if (file.empty())
        return defaultText;
    GetPrivateProfileString(Utf8ToUtf16(Token(tokens, 2)).c_str(), Utf8ToUtf16(Token(tokens, 3)).c_str(),
                            defaultText.c_str(), value, 256, file.c_str());
    return value;
}

std::u16string AccountByIndex(const std::vector<std::u16string>& tokens, const CStateView& state)
{
    std::string account = state.Value("account." + Token(tokens, 2));
    return Join({account.empty() ? "0" : "1", account});
}

std::u16string DatabaseBackup(const std::vector<std::u16string>&, const CStateView& state)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
    std::sscanf(state.Value("backup.time").c_str(), "%d-%d-%d %d:%d:%d.%d", &year, &month, &day, &hour, &minute, &second,
                &milliseconds);
    int dayOfWeek = year > 0 ? DayOfWeek(year, month, day) : 0;
    std::vector<int> fields = {day, dayOfWeek, hour, milliseconds, minute, month, second, year};
    std::vector<std::string> texts = {state.Value("backup.inProgress", "0")};
    for (int field : fields)
        texts.push_back(std::to_string(field));
    return Join(texts);
}

std::u16string SsoConfig(const std::vector<std::u16string>&, const CStateView& state)
{
    return Utf8ToUtf16(state.Value("sso.config"));
}

} // namespace

void AddTressaCommands(CCommandTable& table)
{
    table.Add(u"CMDHO_GET_INI_INT", IniInt);
    table.Add(u"CMDHO_GET_ACCOUNT_BY_INDEX", AccountByIndex);
    table.Add(u"CMDHO_IS_DATABASE_BACKUP_IN_PROGRESS", DatabaseBackup);
    table.Add(u"CMDHO_GET_SSO_CFG", SsoConfig);
}

} // namespace ZorPlatform::Standins
