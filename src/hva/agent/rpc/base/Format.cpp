/*
 * Each exported formatting and text-conversion function here passes its arguments unchanged to the
 * ZorPlatform function of the same name and returns what that function returns. The Windows-style
 * conversions, the UTF-8 handling and the storage reuse described with the declarations are
 * therefore all carried out by those functions.
 */
#include "rpc/base/Format.h"

#include "platform/WideText.h"

namespace ZorRpc {

std::wstring FormatArgs(const wchar_t* format, const std::vector<CFormatArg>& args)
{
    return ZorPlatform::FormatArgs(format, args);
}

std::string FormatArgs(const char* format, const std::vector<CFormatArg>& args)
{
    return ZorPlatform::FormatArgs(format, args);
}

std::wstring FormatList(const wchar_t* format, va_list args)
{
    return ZorPlatform::FormatList(format, args);
}

std::string FormatList(const char* format, va_list args)
{
    return ZorPlatform::FormatList(format, args);
}

int FormatBounded(char* target, size_t count, const char* format, va_list args)
{
    return ZorPlatform::FormatBounded(target, count, format, args);
}

std::wstring WidenText(const char* text, size_t length)
{
    return ZorPlatform::WidenText(text, length);
}

void WidenTextInto(const char* text, size_t length, std::wstring& out)
{
    ZorPlatform::WidenTextInto(text, length, out);
}

void WidenTextInto(const char* text, size_t length, wxString& out)
{
    // Here wxString keeps its characters in a std::wstring, which it hands out.
    static_assert(wxUSE_UNICODE_WCHAR && wxUSE_STL_BASED_WXSTRING, "wxString must hold a std::wstring");
    // The converted text is written through the reference that ToStdWstring returns, which the
    // static_assert above ties to the build options where that reference is out's own storage.
    ZorPlatform::WidenTextInto(text, length, const_cast<std::wstring&>(out.ToStdWstring()));
}

std::string NarrowText(const wchar_t* text, size_t length)
{
    return ZorPlatform::NarrowText(text, length);
}

void NarrowTextInto(const wchar_t* text, size_t length, std::string& out)
{
    ZorPlatform::NarrowTextInto(text, length, out);
}

} // namespace ZorRpc
