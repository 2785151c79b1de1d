#include "platform/MsXml.h"

#include "platform/Environment.h"

namespace ZorPlatform {

std::string XmlParserCreationsFile()
{
    return PlatformPath("msxml/created");
}

std::string XmlParserRaiseFile()
{
    return PlatformPath("msxml/raise");
}

} // namespace ZorPlatform
