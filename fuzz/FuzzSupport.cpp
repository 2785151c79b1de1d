/*
 * Shared setup for every fuzz target: a private temporary directory exported as HVA_PLATFORM_ROOT,
 * wxWidgets initialized once, and a log that accepts every message at the highest level and keeps
 * none. It also has helpers that turn input bytes into text and split off a leading kind byte. The
 * directory is made on the first call to Root().
 */
#include "FuzzSupport.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <wx/init.h>
#include <wx/log.h>

#include "rpc/base/Log.h"

namespace HvaFuzz {

namespace {

class CDiscardingLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

// Removed when the fuzzer exits normally; a crash leaves it for inspection.
class CPlatformRoot {
public:
    CPlatformRoot()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "hva-fuzz-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so the edited buffer becomes the path.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~CPlatformRoot()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

CPlatformRoot& Root()
{
    static CPlatformRoot root;
    return root;
}

} // namespace

const std::string& PlatformRoot()
{
    return Root().Path();
}

wxString InputText(const std::uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    wxString text = wxString::FromUTF8(bytes, size);
    // FromUTF8 gives empty text for invalid UTF-8, so non-empty input falls back to Latin-1, which
    // decodes any byte.
    if (text.empty() && size != 0)
        text = wxString(bytes, wxConvISO8859_1, size);
    return text;
}

bool SplitKind(const std::uint8_t* data, std::size_t size, int kinds, CKindedInput& input)
{
    if (size == 0)
        return false;
    // With 3 kinds, a first byte of 7 gives kind 1.
    input.kind = data[0] % kinds;
    input.data = data + 1;
    input.size = size - 1;
    return true;
}

} // namespace HvaFuzz

// libFuzzer calls it once, before the first input, for every target.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Writing to a closed socket then returns an error instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    setenv("HVA_PLATFORM_ROOT", HvaFuzz::PlatformRoot().c_str(), 1);
    static wxInitializer wx;
    if (!wx.IsOk())
        std::abort();
    ZorRpc::SetLogOnCallingThread(true);
    // SetActiveTarget returns the previous target, which is deleted here.
    delete wxLog::SetActiveTarget(new HvaFuzz::CDiscardingLog());
    wxLog::SetLogLevel(wxLOG_Max);
    wxLog::SetVerbose(true);
    return 0;
}
