// The add-on libraries' exceptions, thrown by value and caught as
// OS::CException at each module's API boundary, which logs the description
// and answers with a code of its own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

namespace OS {

// Every exception the add-on libraries raise is of this kind.
constexpr std::int32_t ERROR_TYPE_LIBRARY = 4;

class CReturnValueObj {
public:
    CReturnValueObj() = default;
    virtual ~CReturnValueObj() = default;

    virtual void SetCode(std::int32_t code) { m_code = code; }
    virtual void SetType(std::int32_t type) { m_type = type; }
    // A null text stores "".
    virtual void SetMessageText(const char16_t* text) { m_message = text ? text : u""; }
    virtual std::int32_t GetCode() const { return m_code; }
    virtual std::int32_t GetType() const { return m_type; }
    virtual std::u16string GetMessageText() const { return m_message; }

private:
    std::int32_t m_code = 0;
    std::int32_t m_type = 0;
    std::u16string m_message;
};

class CException : public CReturnValueObj {
public:
    // Keeps the file name of sourcePath (the text after its last "/" or "\").
    CException(std::int32_t code, const char* sourcePath, std::int32_t line, std::int32_t type);

    virtual std::int32_t GetErrorCode() const { return GetCode(); }
    // "<message>, (<code>), [<file>|<line>]", or the message alone when the file is not known.
    virtual std::u16string GetDescription() const;

    const std::u16string& File() const { return m_file; }
    std::int32_t Line() const { return m_line; }

private:
    std::u16string m_file;
    std::int32_t m_line;
};

} // namespace OS

// The message buffer's failures.
class CIPCMsgBufferException : public OS::CException {
public:
    enum Code : std::int32_t { OUT_OF_RANGE = 0, INVALID_BUFFER = 1, NOT_OWNER = 2 };

    CIPCMsgBufferException(std::int32_t code, const char* sourcePath, std::int32_t line)
        : CException(code, sourcePath, line, OS::ERROR_TYPE_LIBRARY)
    {
    }
    virtual std::u16string GetCodeText() const;
};

// The setting categories' failures, with the field they concern.
class CCfgException : public OS::CException {
public:
    enum Code : std::int32_t { INVALID_FORMULA = 0, WRONG_FIELD_TYPE = 1, NO_SUCH_FIELD = 2, INVALID_FIELD_DATA = 3 };

    CCfgException(std::int32_t code, const char* sourcePath, std::int32_t line, ZorPlatform::DWORD fieldId)
        : CException(code, sourcePath, line, OS::ERROR_TYPE_LIBRARY), m_fieldId(fieldId)
    {
    }
    ZorPlatform::DWORD FieldId() const { return m_fieldId; }
    virtual std::u16string GetCodeText() const;

private:
    ZorPlatform::DWORD m_fieldId;
};
