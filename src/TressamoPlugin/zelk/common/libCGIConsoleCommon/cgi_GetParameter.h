// The request's parameters, read once per process: brix::CParameterTable
// holds the decoded name/value pairs, and every brix::CGetParameter facade of
// the process reads the one table that the first facade created.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zelk/common/libCGIConsoleCommon/cgi_Export.h"
#include "zelk/common/libCGIConsoleCommon/cgi_RequestReader.h"

namespace brix {

// Results are ignored.
using ParaCallBack = int (*)(const char16_t* name, const char16_t* value);
using SpecialParaCallBack = int (*)(const char16_t* value);

class CParameterTable {
public:
    using Pair = std::pair<std::u16string, std::u16string>;

    // Decodes the items: the name is the first run of characters other than
    // ":", blank, "=" and double quote; the value runs from the character
    // after it to the next double quote, CR or LF. Both are percent-decoded,
    // then read as UTF-8. An item without a name, one whose text is not
    // UTF-8, and a client's item of a reserved name add no pair.
    CParameterTable(const FormItemList& list, std::int32_t errorCode);

    // The process's table, read from the request by the first call.
    static CParameterTable& OfProcess();
    // Null until OfProcess has run.
    static CParameterTable* Existing();

    std::int32_t ErrorCode() const { return m_errorCode; }
    const std::vector<Pair>& Pairs() const { return m_pairs; }
    // The first pair whose name equals name ignoring case; null when none.
    const Pair* Find(const char16_t* name) const;
    bool EnumNext(const char16_t*& name, const char16_t*& value, bool restart);
    void ResetEnum() { m_enumPosition = 0; }
    std::string DumpHtml() const;
    void EnumParaCallBack(ParaCallBack callback) const;
    void EnumSpecialParaCallBack(const char16_t* name, SpecialParaCallBack callback) const;

private:
    std::vector<Pair> m_pairs;
    std::int32_t m_errorCode;
    size_t m_enumPosition = 0;
};

// Percent-decoding as the console's forms use it: "%" and the two characters
// after it become one byte (16 × first + second, each digit read loosely, so
// "%zz" decodes too); a "%" without two characters after it stays.
std::string PercentDecode(const std::string& text);

class CGI_CONSOLE_EXPORT CGetParameter {
public:
    // Reads the request when the process has no table yet.
    CGetParameter();
    ~CGetParameter() = default;

    // The reading's console error code; CGI_ERROR_NO_PARAMETER_TABLE without a table.
    std::int32_t GetErrorCode() const;
    // The first value of the name (ignoring case) as a decimal number (its
    // leading digits, 0 without any), or defaultValue when there is none.
    std::int32_t GetInt(const char16_t* name, std::int32_t defaultValue) const;
    std::u16string GetString(const char16_t* name) const;
    std::u16string GetString(const char16_t* name, const char16_t* defaultValue) const;
    // The next pair; at the end false with both null.
    bool EnumNext(const char16_t*& name, const char16_t*& value, bool restart);
    void ResetEnum();
    // An HTML table of the parameters, names and values escaped; "" without any.
    std::string DumpHtml() const;
    void EnumParaCallBack(ParaCallBack callback) const;
    void EnumSpecialParaCallBack(const char16_t* name, SpecialParaCallBack callback) const;
};

} // namespace brix
