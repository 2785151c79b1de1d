// The text of an installer log as the installer writes it (UTF-16LE after a
// byte-order mark), in UTF-8; empty when there is no log.
#pragma once

#include <string>

#include "platform/WideText.h"
#include "support/TempDir.h"

namespace HvaTest {

inline std::string InstallerLogText(const std::string& path)
{
    const std::string bytes = ReadFileBytes(path);
    return bytes.size() < 2 ? std::string() : ZorPlatform::Utf16ToUtf8(ZorPlatform::FromUtf16LeBytes(bytes.substr(2)));
}

} // namespace HvaTest
