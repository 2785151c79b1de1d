/*
 * Converts paths between wxString and the UTF-8 bytes that system calls take, through one shared
 * converter that maps invalid UTF-8 bytes to private-use characters and back, so undecodable names
 * survive the round trip.
 */
#include "host/NativePaths.h"

#include <wx/strconv.h>

namespace ZorAgent {

namespace {

// Stateless, so every thread may share it.
const wxMBConvUTF8& PathConversion()
{
    static const wxMBConvUTF8 conversion(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    return conversion;
}

} // namespace

std::string ToNativePath(const wxString& path)
{
    const wxCharBuffer bytes = path.mb_str(PathConversion());
    return std::string(bytes.data(), bytes.length());
}

wxString FromNativePath(const std::string& path)
{
    return wxString(path.data(), PathConversion(), path.size());
}

} // namespace ZorAgent
