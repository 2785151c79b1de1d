/*
 * Holds the request's form parameters for the whole process. OfProcess reads the request once
 * through ReadRequest into a FormItemList, and the CParameterTable constructor turns each item's
 * text into a percent-decoded, UTF-8-read name/value pair. The table sits behind a function-local
 * static pointer, so each CGetParameter reads that one table through Existing. Each accessor falls
 * back to a default or an empty result while no table exists. Lookups ignore case and take the
 * first match, and enumeration keeps its position in the table, so all facades share one cursor.
 */
#include "zelk/common/libCGIConsoleCommon/cgi_GetParameter.h"

#include <algorithm>
#include <memory>

#include "platform/CRuntime.h"
#include "platform/WideText.h"
#include "zelk/common/mbwc_MBWC.h"

using namespace ZorPlatform;

namespace brix {

namespace {

const char* const HEADING_CELL = "<b><font size=\"2\" face=\"Arial\" color=\"#FF0000\">";
const char* const CELL = "<b><font size=\"2\" face=\"Arial\">";

// Lives for the rest of the process; it is null until OfProcess fills it.
std::unique_ptr<CParameterTable>& ProcessTable()
{
    static std::unique_ptr<CParameterTable> table;
    return table;
}

// Reads one digit without checking it. A code at or below 64 counts as decimal (c - 48); anything
// above has bit 0x20 cleared and counts as a letter (c - 55), so 'a' and 'A' give 10 and 'z' gives
// 35.
int DigitValue(unsigned char c)
{
    return c <= 64 ? c - 48 : (c & ~0x20) - 55;
}

// Compares case-insensitively against the three reserved item names.
bool IsReservedName(const std::u16string& name)
{
    for (const char16_t* reserved : {TEMP_FILE_NAME_ITEM, NEW_FILE_SIZE_ITEM, BINARY_DATA_BLOCK_ITEM})
        if (_wcsicmp(name.c_str(), reserved) == 0)
            return true;
    return false;
}

// Null when the decoded bytes are not UTF-8.
std::unique_ptr<char16_t[]> DecodeText(const std::string& text)
{
    // The decoded bytes are passed as a C string, so a decoded "%00" ends the text there.
    return DecodeUtf8Alloc(PercentDecode(text).c_str());
}

std::string EscapeHtml(const std::u16string& text)
{
    std::string escaped;
    // Escapes the UTF-8 bytes. Multi-byte sequences pass through unchanged, because none of their
    // bytes is an ASCII special character.
    for (char c : Utf16ToUtf8(text)) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string Row(const char* cell, const std::string& name, const std::string& value)
{
    return std::string("<tr><td width=\"40%\">") + cell + name + "</font></b></td><td width=\"60%\">" + cell + value +
           "</font></b></td></tr>\n";
}

} // namespace

std::string PercentDecode(const std::string& text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // For "%41b", 16 × 4 + 1 = 65 becomes 'A', and i skips both digits.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int byte = 16 * DigitValue(static_cast<unsigned char>(text[i + 1])) +
                             DigitValue(static_cast<unsigned char>(text[i + 2]));
            // & 0xFF keeps one byte, since loose digits can push the sum past 255: "%zz" gives 16
            // × 35 + 35 = 595.
            decoded += static_cast<char>(byte & 0xFF);
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

CParameterTable::CParameterTable(const FormItemList& list, std::int32_t errorCode) : m_errorCode(errorCode)
{
    for (const CFormItem& item : list.items) {
        // For "a=1", the name starts at 0 and ends at the "=", and the value runs from index 2 to
        // the end.
        const size_t nameStart = item.text.find_first_not_of(": =\"");
        if (nameStart == std::string::npos)
            continue;
        const size_t nameEnd = std::min(item.text.find_first_of(": =\"", nameStart), item.text.size());
        // min keeps the value's start in range when the name runs to the end, which gives an empty
        // value.
        const size_t valueStart = std::min(nameEnd + 1, item.text.size());
        const size_t valueEnd = std::min(item.text.find_first_of("\"\r\n", valueStart), item.text.size());
        const std::unique_ptr<char16_t[]> name = DecodeText(item.text.substr(nameStart, nameEnd - nameStart));
        const std::unique_ptr<char16_t[]> value = DecodeText(item.text.substr(valueStart, valueEnd - valueStart));
        // An empty value is kept; only an empty name is dropped. A reserved name is allowed only
        // in items the reader added itself (own).
        if (!name || !value || !*name.get() || (!item.own && IsReservedName(name.get())))
            continue;
        m_pairs.emplace_back(name.get(), value.get());
    }
}

CParameterTable& CParameterTable::OfProcess()
{
    std::unique_ptr<CParameterTable>& table = ProcessTable();
    // Built on the first call only. Later calls from any facade reuse the table, and its error
    // code, even when reading failed.
    if (!table) {
        CStandardInput input;
        FormItemList list;
        const std::int32_t errorCode = ReadRequest(input, list);
        table = std::make_unique<CParameterTable>(list, errorCode);
    }
    return *table;
}

CParameterTable* CParameterTable::Existing()
{
    return ProcessTable().get();
}

const CParameterTable::Pair* CParameterTable::Find(const char16_t* name) const
{
    for (const Pair& pair : m_pairs)
        if (_wcsicmp(pair.first.c_str(), name) == 0)
            return &pair;
    return nullptr;
}

bool CParameterTable::EnumNext(const char16_t*& name, const char16_t*& value, bool restart)
{
    if (restart)
        m_enumPosition = 0;
    // At the end, both outputs are nulled and the position stays put, so calls keep returning
    // false until restart or ResetEnum.
    if (m_enumPosition >= m_pairs.size()) {
        name = nullptr;
        value = nullptr;
        return false;
    }
    name = m_pairs[m_enumPosition].first.c_str();
    value = m_pairs[m_enumPosition].second.c_str();
    ++m_enumPosition;
    return true;
}

std::string CParameterTable::DumpHtml() const
{
    if (m_pairs.empty())
        return {};
    std::string html = "<table border=\"1\" width=\"40%\">\n" + Row(HEADING_CELL, "Name", "Value");
    for (const Pair& pair : m_pairs)
        html += Row(CELL, EscapeHtml(pair.first), EscapeHtml(pair.second));
    return html + "</table>\n";
}

void CParameterTable::EnumParaCallBack(ParaCallBack callback) const
{
    for (const Pair& pair : m_pairs)
        callback(pair.first.c_str(), pair.second.c_str());
}

void CParameterTable::EnumSpecialParaCallBack(const char16_t* name, SpecialParaCallBack callback) const
{
    for (const Pair& pair : m_pairs)
        if (_wcsicmp(pair.first.c_str(), name) == 0)
            callback(pair.second.c_str());
}

CGetParameter::CGetParameter()
{
    // Called only to build the table; the returned reference is not kept.
    CParameterTable::OfProcess();
}

std::int32_t CGetParameter::GetErrorCode() const
{
    const CParameterTable* table = CParameterTable::Existing();
    return table ? table->ErrorCode() : CGI_ERROR_NO_PARAMETER_TABLE;
}

std::int32_t CGetParameter::GetInt(const char16_t* name, std::int32_t defaultValue) const
{
    const CParameterTable* table = CParameterTable::Existing();
    const CParameterTable::Pair* pair = table ? table->Find(name) : nullptr;
    return pair ? _wtoi(pair->second.c_str()) : defaultValue;
}

std::u16string CGetParameter::GetString(const char16_t* name) const
{
    return GetString(name, u"");
}

std::u16string CGetParameter::GetString(const char16_t* name, const char16_t* defaultValue) const
{
    const CParameterTable* table = CParameterTable::Existing();
    const CParameterTable::Pair* pair = table ? table->Find(name) : nullptr;
    return pair ? pair->second : std::u16string(defaultValue);
}

bool CGetParameter::EnumNext(const char16_t*& name, const char16_t*& value, bool restart)
{
    CParameterTable* table = CParameterTable::Existing();
    if (!table) {
        name = nullptr;
        value = nullptr;
        return false;
    }
    return table->EnumNext(name, value, restart);
}

void CGetParameter::ResetEnum()
{
    if (CParameterTable* table = CParameterTable::Existing())
        table->ResetEnum();
}

std::string CGetParameter::DumpHtml() const
{
    const CParameterTable* table = CParameterTable::Existing();
    return table ? table->DumpHtml() : std::string();
}

void CGetParameter::EnumParaCallBack(ParaCallBack callback) const
{
    if (const CParameterTable* table = CParameterTable::Existing())
        table->EnumParaCallBack(callback);
}

void CGetParameter::EnumSpecialParaCallBack(const char16_t* name, SpecialParaCallBack callback) const
{
    if (const CParameterTable* table = CParameterTable::Existing())
        table->EnumSpecialParaCallBack(name, callback);
}

} // namespace brix
