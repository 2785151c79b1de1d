// Type libraries read from module files: the input is decoded as a library;
// what decodes must encode to the same bytes, and its type information must
// answer for every type.
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "platform/OleAutomation.h"

using namespace ZorPlatform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<ITypeLib> library;
    if (CreateTypeLibFromBytes(bytes, library) != S_OK)
        return 0;
    if (EncodeTypeLibrary(library->Description()) != bytes)
        std::abort();
    for (UINT index = 0; index < library->GetTypeInfoCount(); ++index) {
        std::shared_ptr<ITypeInfo> info;
        const std::u16string name = u"a";
        MEMBERID id = 0;
        if (library->GetTypeInfo(index, info) != S_OK)
            std::abort();
        info->GetIDsOfNames(&name, 1, &id);
    }
    return 0;
}
