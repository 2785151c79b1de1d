// The XML parser's DOM document classes, in-process classes of a stand-in
// library (src/standins/msxml) reached through the object broker: a
// version of the parser is installed when its class is registered. The
// stand-in counts its creations in msxml/created under the platform root (one
// line per object, the class's name) and, while msxml/raise holds a line
// "<HRESULT in hex>\t<source>\t<description>", raises that COM error
// (_com_error, ComSupport.h) instead of creating an object.
#pragma once

#include <string>

#include "platform/ObjectBroker.h"

namespace ZorPlatform {

// DOMDocument40 {88D969C0-F192-11D4-A65F-0040963251E5}
constexpr CLSID CLSID_DOMDocument40 = {0x88D969C0, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
// DOMDocument30 {F5078F32-C551-11D3-89B9-0000F81FE221}
constexpr CLSID CLSID_DOMDocument30 = {0xF5078F32, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
// {2933BF81-7B36-11D2-B20E-00C04F983E60}
constexpr IID IID_IXMLDOMDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// The document interface; the version check only asks whether it can be had.
class IXMLDOMDocument : public IUnknown {};

// The platform-root files of the stand-in.
std::string XmlParserCreationsFile();
std::string XmlParserRaiseFile();

} // namespace ZorPlatform
