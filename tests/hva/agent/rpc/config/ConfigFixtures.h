// Helpers of the configuration-object tests: fixture files and attribute walks.
#pragma once

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "rpc/xml/XMLObject.h"
#include "support/FixtureText.h"

namespace HvaTest {

// A fixture of tests/fixtures/config as text (UTF-8 in the file).
inline wxString ReadConfigFixture(const std::string& name) { return ReadFixtureText("config", name); }

// The XML names of the object's attributes that came from XML.
inline std::set<wxString> ParsedAttributes(const ZorRpc::XMLObject& object)
{
    std::set<wxString> names;
    object.EnumAttributes(
        [](const ZorRpc::XMLObject* self, const wchar_t* name, ZorRpc::_PrimitiveType, const void* field, void* user) {
            if (self->AttributeWasParsed(field))
                static_cast<std::set<wxString>*>(user)->insert(name);
            return true;
        },
        &names);
    return names;
}

// Every registered attribute name.
inline std::set<wxString> AttributeNames(const ZorRpc::XMLObject& object)
{
    std::set<wxString> names;
    object.EnumAttributes(
        [](const ZorRpc::XMLObject*, const wchar_t* name, ZorRpc::_PrimitiveType, const void*, void* user) {
            static_cast<std::set<wxString>*>(user)->insert(name);
            return true;
        },
        &names);
    return names;
}

// One element read from XML and the text it is written back as.
struct CWrittenBack {
    const char* input;
    const char* written;
};

// Reads each input into a fresh Object and compares what it writes.
template <typename Object, size_t N>
void ExpectWrittenBack(const CWrittenBack (&cases)[N])
{
    for (const CWrittenBack& c : cases) {
        Object object;
        ASSERT_EQ(object.FromXML(wxString::FromUTF8(c.input)), 0) << c.input;
        EXPECT_EQ(object.toString(), wxString::FromUTF8(c.written)) << c.input;
    }
}

} // namespace HvaTest
