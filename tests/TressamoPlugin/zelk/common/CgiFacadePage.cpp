// A console page of the tests, run as the web server runs a CGI program. It
// builds its page through the console CGI library and prints what a page
// sees: the response header, "error <code>", "library <text of resource 1>" and
// "pair <name>=<value>" for each parameter in order; then, for each option,
// "lookup <name>=<value>" (--lookup NAME), "int <name>=<value>" (--int NAME,
// default -1), "special <value>" (--special NAME), and last, with --html,
// "html" and the parameter table's HTML. --mode, --content-type, --download,
// --resource-folder and --resource-name go to the page's set-up; a resource
// library that does not load prints "library missing" alone.
// With --output it writes a fixed mix of text and binary blocks instead.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/WideText.h"
#include "zelk/common/libCGIConsoleCommon/cgi_ConsolePage.h"
#include "zelk/common/libCGIConsoleCommon/cgi_PutStream.h"

using namespace ZorPlatform;

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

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

// Header, text, a binary block, text again, a null narrow text and one that
// is not text, through a copy of the stream.
void WriteOutputMix()
{
    brix::CPutStream out(true);
    out << u"one\ntwo " << -42 << "\n";
    out.WriteBinary("bin\nary", 7);
    brix::CPutStream copy(out);
    copy << "three\n" << static_cast<const char*>(nullptr) << "bad \xff\n";
    copy.WriteText(u"four \u00e9\n", false);
}

Options ReadOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool flag = std::strcmp(argv[i], "--html") == 0 || i + 1 == argc;
        options.emplace_back(argv[i], flag ? "" : argv[i + 1]);
        i += flag ? 0 : 1;
    }
    return options;
}

// The option's wide text; null when it is not given.
std::unique_ptr<std::u16string> Option(const Options& options, const char* name)
{
    for (const auto& [option, value] : options)
        if (option == name)
            return std::make_unique<std::u16string>(Utf8ToUtf16(value));
    return nullptr;
}

const char16_t* TextOf(const std::unique_ptr<std::u16string>& text)
{
    return text ? text->c_str() : nullptr;
}

std::int32_t NumberOption(const Options& options, const char* name)
{
    const std::unique_ptr<std::u16string> text = Option(options, name);
    return text ? std::stoi(Utf16ToUtf8(*text)) : 0;
}

std::string Parameters(const brix::CConsoleCommon& page, const Options& options)
{
    std::string text;
    brix::CGetParameter parameters;
    const char16_t* name = nullptr;
    const char16_t* value = nullptr;
    for (bool restart = true; parameters.EnumNext(name, value, restart); restart = false)
        text += "pair " + Utf16ToUtf8(name) + "=" + Utf16ToUtf8(value) + "\n";
    bool html = false;
    for (const auto& [option, argument] : options) {
        const std::u16string wide = Utf8ToUtf16(argument);
        if (option == "--lookup")
            text += "lookup " + argument + "=" + Utf16ToUtf8(parameters.GetString(wide.c_str())) + "\n";
        else if (option == "--int")
            text += "int " + argument + "=" + std::to_string(parameters.GetInt(wide.c_str(), -1)) + "\n";
        else if (option == "--special")
            page.EnumSpecialParaCallBack(wide.c_str(), CollectSpecial);
        html = html || option == "--html";
    }
    for (const std::u16string& special : SpecialValues())
        text += "special " + Utf16ToUtf8(special) + "\n";
    return html ? text + "html " + parameters.DumpHtml() : text;
}

std::string BuildPage(const Options& options)
{
    const std::unique_ptr<std::u16string> download = Option(options, "--download");
    const std::unique_ptr<std::u16string> folder = Option(options, "--resource-folder");
    const std::unique_ptr<std::u16string> name = Option(options, "--resource-name");
    try {
        const brix::CConsoleCommon page(NumberOption(options, "--content-type"), TextOf(download),
                                        NumberOption(options, "--mode"), true, TextOf(folder), TextOf(name));
        const brix::CConsoleCommonImpl& impl = page.Implementation();
        char resource[512] = "";
        impl.resourceLoader->getResourceString(1, resource, sizeof resource);
        return impl.header + "error " + std::to_string(impl.errorCode) + "\nlibrary " + resource + "\n" +
               Parameters(page, options);
    } catch (brix::CResourceLoaderException* error) {
        delete error;
        return "library missing\n";
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--output") == 0) {
        WriteOutputMix();
        return 0;
    }
    const std::string text = BuildPage(ReadOptions(argc, argv));
    brix::CPutStream().WriteBinary(text.data(), text.size());
    return 0;
}
