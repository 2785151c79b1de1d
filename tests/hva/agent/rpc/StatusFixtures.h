// Fixture documents of the status, event and envelope objects.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <wx/ffile.h>
#include <wx/string.h>

namespace HvaTest {

// Readable in failure reports.
inline std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

inline wxString ReadStatusFixture(const std::string& name)
{
    wxFFile file(wxString(HVA_FIXTURES_DIR "/status/") + name, "rb");
    wxString text;
    EXPECT_TRUE(file.IsOpened()) << name;
    file.ReadAll(&text, wxConvUTF8);
    return text;
}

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

} // namespace HvaTest
