// The add-on registration records that the server stand-in's add-on manager
// reads from a plug-in: the input is the record's bytes.
#include <string>

#include "FuzzSupport.h"
#include "standins/tressamo_server/VantorRecords.h"

using namespace ZorPlatform::Standins;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    CVantorRecord record;
    std::size_t used = 0;
    bool read = ReadVantorRecord(bytes, record, used);
    // The reader never claims more than it was given, and a record it read
    // names its lists' entries no more than the bytes allow.
    if (used > bytes.size() || (read && record.triples.size() + record.extensions.size() + record.links.size() > size / 4))
        __builtin_trap();
    IsValidVantorId(record.vantorId);
    return 0;
}
