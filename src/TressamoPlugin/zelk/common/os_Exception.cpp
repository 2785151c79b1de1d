/*
 * Builds exception descriptions. The constructor keeps only the file name of the source path, as
 * UTF-16. GetDescription joins the message, code and place. The two library exception kinds map
 * their codes to fixed texts, and the configuration one adds the field id in hex.
 */
#include "zelk/common/os_Exception.h"

#include "platform/WideText.h"
#include "platform/WinPrintf.h"
#include "zelk/common/os_String.h"

using ZorPlatform::FormatText;

namespace OS {

namespace {

std::u16string FileName(const char* path)
{
    if (!path)
        return u"";
    const char* name = path;
    // The scan keeps the text after the last separator of either kind, so "src\a/b.cpp" gives
    // "b.cpp", and a path ending in a separator gives "".
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\')
            name = c + 1;
    return ZorPlatform::Utf8ToUtf16(name);
}

} // namespace

CException::CException(std::int32_t code, const char* sourcePath, std::int32_t line, std::int32_t type)
    : m_file(FileName(sourcePath)), m_line(line)
{
    SetCode(code);
    SetType(type);
}

std::u16string CException::GetDescription() const
{
    // An exception made without a source path has no place to show, so only the message is
    // returned.
    if (m_file.empty())
        return GetMessageText();
    std::u16string description;
    Format(description, u"%s, (%d), [%s|%d]", GetMessageText().c_str(), GetCode(), m_file.c_str(), m_line);
    return description;
}

} // namespace OS

std::u16string CIPCMsgBufferException::GetCodeText() const
{
    switch (GetCode()) {
    case OUT_OF_RANGE: return u"Out of range";
    case INVALID_BUFFER: return u"Invalid buffer";
    case NOT_OWNER: return u"Not owner";
    // Unknown codes give an empty text rather than failing.
    default: return u"";
    }
}

std::u16string CCfgException::GetCodeText() const
{
    switch (GetCode()) {
    case INVALID_FORMULA: return u"Subject id configuration is invalid formula.";
    case WRONG_FIELD_TYPE: return u"Field type is incorrect.";
    case NO_SUCH_FIELD: return FormatText(u"Field ID 0x%08x is not exist.", m_fieldId);
    case INVALID_FIELD_DATA: return FormatText(u"Data of Field ID 0x%08x is not valid format.", m_fieldId);
    default: return u"";
    }
}
