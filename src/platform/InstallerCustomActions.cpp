#include "platform/InstallerCustomActions.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ZorPlatform {

namespace {

// Record handles count down from the top, apart from the package handles.
constexpr MSIHANDLE FIRST_RECORD_HANDLE = 0xFFFFFFF0u;

struct CRecordTable {
    std::mutex lock;
    MSIHANDLE next = FIRST_RECORD_HANDLE;
    std::map<MSIHANDLE, std::vector<std::u16string>> records;
};

CRecordTable& Records()
{
    static CRecordTable table;
    return table;
}

} // namespace

MSIHANDLE MsiCreateRecord(UINT fields)
{
    CRecordTable& table = Records();
    std::lock_guard<std::mutex> guard(table.lock);
    const MSIHANDLE handle = table.next--;
    table.records[handle].resize(fields + 1);
    return handle;
}

UINT MsiRecordSetStringW(MSIHANDLE record, UINT field, const char16_t* value)
{
    CRecordTable& table = Records();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.records.find(record);
    if (found == table.records.end())
        return ERROR_INVALID_HANDLE;
    if (field >= found->second.size())
        return ERROR_INVALID_PARAMETER;
    found->second[field] = value ? value : u"";
    return ERROR_SUCCESS;
}

std::u16string FormatRecordText(MSIHANDLE record)
{
    CRecordTable& table = Records();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.records.find(record);
    if (found == table.records.end())
        return u"";
    const std::vector<std::u16string>& fields = found->second;
    const std::u16string& format = fields[0];
    std::u16string text;
    for (size_t i = 0; i < format.size(); ++i) {
        const size_t close = format[i] == u'[' ? format.find(u']', i) : std::u16string::npos;
        const std::u16string number = close == std::u16string::npos ? u"" : format.substr(i + 1, close - i - 1);
        const bool digits = !number.empty() && number.size() < 4 &&
                            number.find_first_not_of(u"0123456789") == std::u16string::npos;
        const size_t field = digits ? std::stoul(std::string(number.begin(), number.end())) : 0;
        if (digits && field > 0 && field < fields.size()) {
            text += fields[field];
            i = close;
        } else {
            text += format[i];
        }
    }
    return text;
}

bool CloseRecordHandle(MSIHANDLE record)
{
    CRecordTable& table = Records();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.records.erase(record) == 1;
}

int MsiProcessMessage(MSIHANDLE, int, MSIHANDLE)
{
    return -1;
}

} // namespace ZorPlatform
