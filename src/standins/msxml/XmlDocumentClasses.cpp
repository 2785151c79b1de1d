// The XML parser's DOM documents: objects that answer IXMLDOMDocument, each
// creation counted, or the COM error a test asks for (MsXml.h).
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>

#include "platform/ComSupport.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/Module.h"
#include "platform/MsXml.h"
#include "platform/TextFiles.h"
#include "platform/WideText.h"

using namespace ZorPlatform;

namespace {

// Answers no method of its own: what a test watches is each creation of this object, counted by
// CountCreation.
class CDomDocument : public IXMLDOMDocument {};

// Reads the first line of the raise file as code, source and description separated by tabs, the
// code in hexadecimal ("ff" gives 255, text that is not a number gives 0); a missing field is
// empty. No file, or an empty one, raises nothing.
void RaiseAskedError()
{
    std::string line;
    if (ReadTextFile(XmlParserRaiseFile(), line) != 0 || line.empty())
        return;
    std::istringstream in(line.substr(0, line.find('\n')));
    std::string code, source, description;
    std::getline(in, code, '\t');
    std::getline(in, source, '\t');
    std::getline(in, description, '\t');
    throw _com_error(static_cast<HRESULT>(std::strtoul(code.c_str(), nullptr, 16)), Utf8ToUtf16(source),
                     Utf8ToUtf16(description));
}

// Appends the class name as one line under an exclusive lock, so that creations in several
// processes never mix their lines; if the folder cannot be made, the creation goes uncounted.
void CountCreation(const char* name)
{
    if (MakeOwnerDirectories(PlatformPath("msxml")) != 0)
        return;
    CLockedFile file(XmlParserCreationsFile(), O_WRONLY | O_CREAT | O_APPEND, LOCK_EX);
    if (file.Fd() >= 0)
        WriteAll(file.Fd(), std::string(name) + "\n");
}

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                                             std::shared_ptr<IUnknown>& object)
{
    const char* name = clsid == CLSID_DOMDocument40 ? "DOMDocument40"
                       : clsid == CLSID_DOMDocument30 ? "DOMDocument30"
                                                      : nullptr;
    if (!name)
        return CLASS_E_CLASSNOTAVAILABLE;
    if (!(iid == IID_IXMLDOMDocument) && !(iid == IID_IUnknown))
        return E_NOINTERFACE;
    // Raised before counting, so a refused creation is not counted, and the error leaves as a
    // thrown _com_error, not as a returned HRESULT.
    RaiseAskedError();
    CountCreation(name);
    object = std::make_shared<CDomDocument>();
    return S_OK;
}
