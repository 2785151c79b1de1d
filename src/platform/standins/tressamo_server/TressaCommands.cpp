// The answers of the server's command handler to the console CGI library's
// requests, from the state file:
//   ini.<section>.<key>=<number>       CMDHO_GET_INI_INT (absent: the request's default)
//   account.<index>=<name>             CMDHO_GET_ACCOUNT_BY_INDEX ("1", name; absent: "0", "")
//   backup.inProgress=<0|1>            CMDHO_IS_DATABASE_BACKUP_IN_PROGRESS, with
//   backup.time=YYYY-MM-DD hh:mm:ss.mmm  the time as SYSTEMTIME fields
//   sso.config=<text>                  CMDHO_GET_SSO_CFG (the whole reply)
#include <cstdio>
#include <string>

#include "CommandTable.h"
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

std::u16string IniInt(const std::vector<std::u16string>& tokens, const CStateView& state)
{
    return Utf8ToUtf16(state.Value("ini." + Token(tokens, 2) + "." + Token(tokens, 3), Token(tokens, 4)));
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
