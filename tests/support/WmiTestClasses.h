// WMI classes that a test registers in the WMI stand-in (platform/Wmi.h) for
// its own life, with instances of its choosing.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Wmi.h"

namespace HvaTest {

// Registers a class in a namespace for the object's life.
class CRegisteredClass {
public:
    CRegisteredClass(const char16_t* nameSpace, ZorPlatform::CWmiClassDefinition definition)
        : m_nameSpace(nameSpace), m_name(definition.name)
    {
        ZorPlatform::RegisterWmiClass(m_nameSpace, std::move(definition));
    }
    ~CRegisteredClass() { ZorPlatform::UnregisterWmiClass(m_nameSpace, m_name); }
    CRegisteredClass(const CRegisteredClass&) = delete;
    CRegisteredClass& operator=(const CRegisteredClass&) = delete;

private:
    std::u16string m_nameSpace;
    std::u16string m_name;
};

// A class whose first property is its key.
inline ZorPlatform::CWmiClassDefinition ClassOf(
    const char16_t* name, std::vector<std::pair<std::u16string, ZorPlatform::CIMTYPE>> properties,
    std::function<void(ZorPlatform::CWmiInstanceSink&)> enumerate)
{
    ZorPlatform::CWmiClassDefinition definition;
    definition.name = name;
    definition.key = properties.front().first;
    definition.properties = std::move(properties);
    definition.enumerate = std::move(enumerate);
    return definition;
}

} // namespace HvaTest
