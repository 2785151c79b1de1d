// Fixture documents of the status, event and envelope objects.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "support/FixtureText.h"

namespace HvaTest {

// Readable in failure reports.
inline std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

inline wxString ReadStatusFixture(const std::string& name) { return ReadFixtureText("status", name); }

// Reads the fixture into the object, checks that it was there, and that
// writing the object gives the fixture's bytes again.
template <typename Object>
void ExpectFixtureRoundTrip(Object& object, const std::string& name)
{
    wxString fixture = ReadStatusFixture(name);
    ASSERT_EQ(object.FromXML(fixture), 0) << name;
    EXPECT_TRUE(object.ElementWasParsed()) << name;
    EXPECT_EQ(Utf8(object.toString()), Utf8(fixture)) << name;
}

// An object that counts its destructions, to follow who owns it.
template <typename Base>
class CCounted : public Base {
public:
    explicit CCounted(int& destroyed) : m_destroyed(destroyed) {}
    ~CCounted() override { ++m_destroyed; }

private:
    int& m_destroyed;
};

} // namespace HvaTest
