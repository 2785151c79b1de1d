#include "platform/Accounts.h"

#include <cerrno>
#include <vector>

#include <grp.h>
#include <pwd.h>

#include "platform/ComputerName.h"

namespace ZorPlatform {

namespace {

const std::string USER_PREFIX = "S-1-22-1-";
const std::string GROUP_PREFIX = "S-1-22-2-";

// The decimal id after the prefix; false unless the rest is all digits and fits.
bool ParseId(const std::string& text, const std::string& prefix, std::uint32_t& id)
{
    if (text.compare(0, prefix.size(), prefix) != 0 || text.size() == prefix.size() || text.size() > prefix.size() + 10)
        return false;
    unsigned long long value = 0;
    for (size_t i = prefix.size(); i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    if (value > 0xFFFFFFFFull)
        return false;
    id = static_cast<std::uint32_t>(value);
    return true;
}


// Runs a getpwuid_r-style look-up with a growing buffer; the record's name
// member is the answer.
template <typename Record, typename Lookup>
bool FindName(Lookup lookup, char* Record::*nameMember, std::string& name)
{
    std::vector<char> buffer(1024);
    for (;;) {
        Record record{};
        Record* result = nullptr;
        int rc = lookup(&record, buffer.data(), buffer.size(), &result);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !result)
            return false;
        name = result->*nameMember;
        return true;
    }
}

bool UserName(std::uint32_t uid, std::string& name)
{
    auto lookup = [uid](passwd* record, char* buffer, size_t size, passwd** result) {
        return getpwuid_r(uid, record, buffer, size, result);
    };
    return FindName<passwd>(lookup, &passwd::pw_name, name);
}

bool GroupName(std::uint32_t gid, std::string& name)
{
    auto lookup = [gid](group* record, char* buffer, size_t size, group** result) {
        return getgrgid_r(gid, record, buffer, size, result);
    };
    return FindName<group>(lookup, &group::gr_name, name);
}

} // namespace

std::string UserSidText(std::uint32_t uid)
{
    return USER_PREFIX + std::to_string(uid);
}

std::string GroupSidText(std::uint32_t gid)
{
    return GROUP_PREFIX + std::to_string(gid);
}

DWORD LookupAccountSid(const std::string& sidText, CAccountName& account)
{
    std::uint32_t id = 0;
    bool isUser = ParseId(sidText, USER_PREFIX, id);
    if (!isUser && !ParseId(sidText, GROUP_PREFIX, id))
        return ERROR_INVALID_SID;
    std::string name;
    if (!(isUser ? UserName(id, name) : GroupName(id, name)))
        return ERROR_NONE_MAPPED;
    account.domain = GetComputerName();
    account.name = name;
    account.isGroup = !isUser;
    return ERROR_SUCCESS;
}

} // namespace ZorPlatform
