// What the add-on server SDK reads from the antivirus server. The first byte
// (modulo 6) chooses what the rest is, as UTF-16LE text: 0 a domain reply,
// 1 a domain tree reply, 2 a client reply, 3 a client reply read into
// platform groups, 4 a domain tree read into the domain list whose every
// domain is then selected (the ancestry walk must end on any tree), 5 a
// product value of the download index.
#include <string>

#include "FuzzSupport.h"
#include "com/quellmark/VantorSrvSDK/DownloadIndex.h"
#include "com/quellmark/VantorSrvSDK/PlatformGroups.h"
#include "com/quellmark/VantorSrvSDK/TressaQueries.h"
#include "platform/WideText.h"

using namespace ZorPlatform;

namespace {

template <typename Record>
int TakeRow(int row, Record* record, void*)
{
    // Each slot ends within its room.
    if (record->guid[std::size(record->guid) - 1] != u'\0' || record->name[std::size(record->name) - 1] != u'\0')
        __builtin_trap();
    return row < 1000;
}

void SelectEveryDomain(const std::u16string& reply)
{
    DomainList domains;
    ReadDomainListReply(reply, domains);
    GuidSet found;
    while (!domains.empty()) {
        std::u16string next = domains.begin()->first;
        domains.erase(domains.begin());
        found.insert(next);
        AddAllChildDomains(next, domains, found);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HvaFuzz::CKindedInput input;
    if (!HvaFuzz::SplitKind(data, size, 6, input))
        return 0;
    const std::u16string text = FromUtf16LeBytes(input.Bytes());
    PlatformGroups groups;
    switch (input.kind) {
    case 0: ReadDomainReply(text, TakeRow<DomainRecord>, nullptr); break;
    case 1: ReadDomainTreeReply(text, TakeRow<DomainTreeRecord>, nullptr); break;
    case 2: ReadClientReply(text, TakeRow<ClientRecord>, nullptr); break;
    case 3: ReadClientGroupReply(text, groups); break;
    case 4: SelectEveryDomain(text); break;
    default:
        ProductVersionNumber(text.c_str());
        NumberAfterFirstComma(text.c_str());
        break;
    }
    return 0;
}
