// The files of tests/fixtures as text.
#pragma once

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "support/TempDir.h"

namespace HvaTest {

// The file under tests/fixtures (UTF-8 in the file); a missing one fails the test.
inline wxString ReadFixtureText(const std::string& directory, const std::string& name)
{
    const std::string path = std::string(HVA_FIXTURES_DIR) + "/" + directory + "/" + name;
    EXPECT_TRUE(std::ifstream(path).is_open()) << name;
    return wxString::FromUTF8(ReadFileBytes(path));
}

} // namespace HvaTest
