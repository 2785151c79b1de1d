// The answers of the server's command handler to the SDK's database requests:
// each reply is a file of the folder the state names, UTF-8 on disk and sent
// as UTF-16 (the status of a domain tree ends in U+FFFF there too):
//   database=<folder>
//   domains             CMDHO_DBCMD_GET_DOMAIN
//   tree_<root id>      CMDHO_DBCMD_GET_DOMAIN_MULTI
//   clients_<GUID>      CMDHO_DBCMD_GET_CLIENT_UNDER_DOMAIN
//   client_<GUID>       CMDHO_DBCMD_GET_CLIENT_BY_UID
// A missing file, or a token that is no plain name, is an empty reply.
#include <fstream>
#include <sstream>
#include <string>

#include "CommandTable.h"
#include "platform/WideText.h"

namespace ZorPlatform::Standins {

namespace {

bool IsPlainName(const std::u16string& name)
{
    for (char16_t unit : name) {
        bool plain = (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') ||
                     unit == u'-' || unit == u'{' || unit == u'}';
        if (!plain)
            return false;
    }
    return !name.empty();
}

std::u16string ReplyFile(const CStateView& state, const std::string& prefix, const std::vector<std::u16string>& tokens,
                         size_t index)
{
    std::string name = prefix;
    if (index > 0) {
        if (index >= tokens.size() || !IsPlainName(tokens[index]))
            return u"";
        name += Utf16ToUtf8(tokens[index]);
    }
    std::ifstream file(state.Value("database") + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return Utf8ToUtf16(text.str());
}

CommandAnswer FileAnswer(std::string prefix, size_t index)
{
    return [prefix, index](const std::vector<std::u16string>& tokens, const CStateView& state) {
        return ReplyFile(state, prefix, tokens, index);
    };
}

} // namespace

void AddDatabaseCommands(CCommandTable& table)
{
    table.Add(u"CMDHO_DBCMD_GET_DOMAIN", FileAnswer("domains", 0));
    table.Add(u"CMDHO_DBCMD_GET_DOMAIN_MULTI", FileAnswer("tree_", 3));
    table.Add(u"CMDHO_DBCMD_GET_CLIENT_UNDER_DOMAIN", FileAnswer("clients_", 2));
    table.Add(u"CMDHO_DBCMD_GET_CLIENT_BY_UID", FileAnswer("client_", 2));
}

} // namespace ZorPlatform::Standins
