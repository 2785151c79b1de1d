// A console page of the tests, run as the web server runs a CGI program. It
// reads the request through the console CGI library and prints what a page
// sees: "error <code>", "pair <name>=<value>" for each parameter in order,
// then for each option "lookup <name>=<value>" (--lookup NAME),
// "int <name>=<value>" (--int NAME, default -1), "special <value>"
// (--special NAME), and last, with --html, "html" and the parameter table's
// HTML.
// With --output it writes a fixed mix of text and binary blocks instead.
#include <cstring>
#include <string>
#include <vector>

#include "platform/WideText.h"
#include "zelk/common/libCGIConsoleCommon/cgi_GetParameter.h"
#include "zelk/common/libCGIConsoleCommon/cgi_PutStream.h"

using namespace ZorPlatform;

namespace {

std::vector<std::u16string>& SpecialValues()
{
    static std::vector<std::u16string> values;
    return values;
}

int CollectSpecial(const char16_t* value)
{
    SpecialValues().push_back(value);
    return 0;
}

// Header, text, a binary block, text again, a null narrow text.
void WriteOutputMix()
{
    brix::CPutStream out(true);
    out << u"one\ntwo " << 42 << "\n";
    out.WriteBinary("bin\nary", 7);
    out << "three\n" << static_cast<const char*>(nullptr);
    out.WriteText(u"four\n", false);
}

std::string ReadParameters(int argc, char** argv)
{
    brix::CGetParameter parameters;
    std::string text = "error " + std::to_string(parameters.GetErrorCode()) + "\n";
    const char16_t* name = nullptr;
    const char16_t* value = nullptr;
    for (bool restart = true; parameters.EnumNext(name, value, restart); restart = false)
        text += "pair " + Utf16ToUtf8(name) + "=" + Utf16ToUtf8(value) + "\n";
    bool html = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--html") {
            html = true;
            --i;
            continue;
        }
        if (i + 1 == argc)
            break;
        const std::u16string argument = Utf8ToUtf16(argv[i + 1]);
        if (option == "--lookup")
            text += "lookup " + std::string(argv[i + 1]) + "=" + Utf16ToUtf8(parameters.GetString(argument.c_str())) + "\n";
        else if (option == "--int")
            text += "int " + std::string(argv[i + 1]) + "=" + std::to_string(parameters.GetInt(argument.c_str(), -1)) + "\n";
        else if (option == "--special")
            parameters.EnumSpecialParaCallBack(argument.c_str(), CollectSpecial);
    }
    for (const std::u16string& special : SpecialValues())
        text += "special " + Utf16ToUtf8(special) + "\n";
    return html ? text + "html " + parameters.DumpHtml() : text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--output") == 0) {
        WriteOutputMix();
        return 0;
    }
    const std::string text = ReadParameters(argc, argv);
    brix::CPutStream().WriteBinary(text.data(), text.size());
    return 0;
}
