/*
 * Parses dotted version texts. SplitWords cuts the text at each dot, a callback trims each part
 * and reads it as a number, and the first three numbers become the packed major/minor and the
 * build, which CompareVersion orders.
 */
#include "zelk/common/os_Version.h"

#include <vector>

#include "platform/CRuntime.h"
#include "zelk/common/os_String.h"

using ZorPlatform::DWORD;

namespace {

// Collects the parts of a version text as numbers.
class CQKuVersionCallback : public OS::CSplitWordCallback {
public:
    void OnWord(const std::u16string& word) override
    {
        std::u16string part = word;
        OS::TrimLeft(part);
        OS::TrimRight(part);
        // _wtoi gives 0 for a part with no leading digits, so "x" counts as 0 and "3b" as 3.
        m_parts.push_back(static_cast<DWORD>(ZorPlatform::_wtoi(part.c_str())));
    }
    const std::vector<DWORD>& Parts() const { return m_parts; }

private:
    std::vector<DWORD> m_parts;
};

} // namespace

namespace OS {

void SplitWords(const char16_t* text, CSplitWordCallback& callback, const SCharAdapter& adapter)
{
    const std::u16string whole = text ? text : u"";
    size_t start = 0;
    // The <= lets the last part be taken when start reaches the end. For example, "1..2" yields
    // "1" and "2", and the empty middle part is skipped.
    while (start <= whole.size()) {
        size_t dot = whole.find(u'.', start);
        if (dot == std::u16string::npos)
            dot = whole.size();
        if (dot > start) {
            std::u16string word = adapter.Adapt(whole.substr(start, dot - start));
            if (!word.empty())
                callback.OnWord(word);
        }
        start = dot + 1;
    }
}

int CompareVersion(const char16_t* a, const char16_t* b)
{
    const tag_Version first = _QKuMakeVersionBuildEx(a);
    const tag_Version second = _QKuMakeVersionBuildEx(b);
    // Comparing the packed number orders by major and then minor in one step.
    if (first.version != second.version)
        return first.version < second.version ? 1 : -1;
    if (first.build != second.build)
        return first.build < second.build ? 1 : -1;
    return 0;
}

} // namespace OS

tag_Version _QKuMakeVersionBuildEx(const char16_t* text)
{
    CQKuVersionCallback parts;
    OS::SplitWords(text, parts, OS::SCharAdapter());
    const std::vector<DWORD>& numbers = parts.Parts();
    tag_Version version;
    if (numbers.size() >= 1)
        version.version = numbers[0] << 16;
    if (numbers.size() >= 2)
        version.version |= numbers[1];
    if (numbers.size() >= 3)
        version.build = numbers[2];
    return version;
}
