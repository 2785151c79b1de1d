// A console CGI request as a page reads it: the query string, a URL-encoded
// body with its binary data block, or a multipart body, each decoded into the
// parameter table. The first byte chooses the kind; the rest is the query
// string or the body.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "zelk/common/libCGIConsoleCommon/cgi_GetParameter.h"

namespace {

// The request's variables and a body read in small, uneven pieces.
class CFuzzInput : public brix::CRequestInput {
public:
    CFuzzInput(std::map<std::string, std::string> variables, std::string body)
        : m_variables(std::move(variables)), m_body(std::move(body))
    {
    }

    const char* Variable(const char* name) const override
    {
        const auto found = m_variables.find(name);
        return found == m_variables.end() ? nullptr : found->second.c_str();
    }

    bool SwitchToBinary() override { return true; }

    size_t Read(char* out, size_t size) override
    {
        const size_t count = std::min({size, m_body.size() - m_position, 1 + m_position % 613});
        std::memcpy(out, m_body.data() + m_position, count);
        m_position += count;
        return count;
    }

private:
    std::map<std::string, std::string> m_variables;
    std::string m_body;
    size_t m_position = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HvaFuzz::CKindedInput input;
    if (!HvaFuzz::SplitKind(data, size, 3, input))
        return 0;
    const std::string bytes = input.Bytes();
    const std::string length = std::to_string(bytes.size());
    std::map<std::string, std::string> variables;
    if (input.kind == 0)
        variables = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", bytes.substr(0, bytes.find('\0'))}};
    else if (input.kind == 1)
        variables = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", length}};
    else
        variables = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", length},
                     {"CONTENT_TYPE", "multipart/form-data; boundary=----XyZ"}};
    CFuzzInput request(std::move(variables), bytes);
    brix::FormItemList list;
    const std::int32_t errorCode = brix::ReadRequest(request, list);
    brix::CParameterTable table(list, errorCode);
    table.DumpHtml();
    return 0;
}
