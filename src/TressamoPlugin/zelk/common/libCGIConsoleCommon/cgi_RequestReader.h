// Reading a console CGI request into form items ("name=value" texts): the
// query string, a URL-encoded body with its optional binary data block, and
// multipart uploads stored in temporary files of the server's TEMP folder.
// The body is read once; the limits come from the server's settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zelk/common/libCGIConsoleCommon/cgi_ConsoleCommon.h"

namespace brix {

// Console error codes of a request besides those of the login check.
constexpr std::int32_t CGI_ERROR_BINARY_MODE = 3901;
constexpr std::int32_t CGI_ERROR_UPLOAD_TOO_LARGE = 3902;
constexpr std::int32_t CGI_ERROR_NO_TEMP_FILE = 3903;
constexpr std::int32_t CGI_ERROR_NO_PARAMETER_TABLE = 3908;
constexpr std::int32_t CGI_ERROR_SSO_FAILED = 3910;
constexpr std::int32_t CGI_ERROR_METHOD = 4000;
constexpr std::int32_t CGI_ERROR_CONTENT_TYPE = 4001;

// Names that only the library's own items may carry: they name files that it
// wrote, so a client's pair of that name could point a page at any file.
constexpr const char16_t* TEMP_FILE_NAME_ITEM = u"TempFileName";
constexpr const char16_t* NEW_FILE_SIZE_ITEM = u"NewFileSize";
constexpr const char16_t* BINARY_DATA_BLOCK_ITEM = u"BinaryDataBlock";

struct CFormItem {
    std::string text;
    // Made by the library, not taken from the client.
    bool own = false;
};

struct FormItemList {
    std::vector<CFormItem> items;
    std::int32_t contentLength = 0;
};

// Where a request comes from: the CGI variables and the body.
class CRequestInput {
public:
    virtual ~CRequestInput() = default;
    // Null when the variable is not set.
    virtual const char* Variable(const char* name) const = 0;
    virtual bool SwitchToBinary() = 0;
    // Up to size bytes of the body; 0 at its end.
    virtual size_t Read(char* out, size_t size) = 0;
};

// The process's environment and standard input.
class CStandardInput : public CRequestInput {
public:
    const char* Variable(const char* name) const override;
    bool SwitchToBinary() override;
    size_t Read(char* out, size_t size) override;
};

// The items of the request and the console error code.
std::int32_t ReadRequest(CRequestInput& input, FormItemList& list);

// "MaxCGIPostSizeInK" of the server's private settings (5120 by default),
// read once per process; tried again while the server's key cannot be read.
int MaxCGIPostSizeInK();
// "MaxUploadSize" of plovscan.ini in megabytes; 64 unless above 0.
int MaxUploadSizeInMB();

} // namespace brix
