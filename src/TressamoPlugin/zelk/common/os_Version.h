// Dotted version texts ("10.6.1234"): major and minor packed in one number,
// the third part the build, further parts ignored.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace OS {

// Receives each part of a split text.
class CSplitWordCallback {
public:
    virtual ~CSplitWordCallback() = default;
    virtual void OnWord(const std::u16string& word) = 0;
};

// Transforms each part before the callback sees it; this one keeps it.
struct SCharAdapter {
    virtual ~SCharAdapter() = default;
    virtual std::u16string Adapt(const std::u16string& word) const { return word; }
};

// Splits text at "." and hands every part that is not empty, after the
// adapter, to the callback when the adapted part is not empty either.
void SplitWords(const char16_t* text, CSplitWordCallback& callback, const SCharAdapter& adapter);

// 1 when b is newer, -1 when a is newer, 0 when they are equal.
int CompareVersion(const char16_t* a, const char16_t* b);

} // namespace OS

struct tag_Version {
    // Major in the high 16 bits, minor in the low ones.
    ZorPlatform::DWORD version = 0;
    ZorPlatform::DWORD build = 0;
    ZorPlatform::DWORD reserved = 0;
};

// Each part trimmed of white space and read with _wtoi.
tag_Version _QKuMakeVersionBuildEx(const char16_t* text);
