// Reading data objects from XML: expat events routed to the object that
// currently receives them.
#include "rpc/xml/XMLObject.h"

#include <cstring>
#include <cwctype>

#include <expat.h>
#include <openssl/crypto.h>
#include <wx/mstream.h>
#include <wx/sstream.h>
#include <wx/stream.h>

#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

namespace ZorRpc {

namespace {

// The parser's buffers hold document text (pass phrases, rules): they come from
// OpenSSL's allocator, which wipes every block it frees.
void* ParserMalloc(size_t size) { return OPENSSL_malloc(size); }
void* ParserRealloc(void* block, size_t size) { return OPENSSL_realloc(block, size); }
void ParserFree(void* block) { OPENSSL_free(block); }

const XML_Memory_Handling_Suite s_parserMemory = {ParserMalloc, ParserRealloc, ParserFree};

constexpr int READ_SIZE = 2048;

} // namespace

// One parse: the expat callbacks and the object that receives the next event.
class CXMLReader {
public:
    explicit CXMLReader(XMLObject& root) : m_current(&root), m_trace(LogTraceIsEnabled(wxS("XML"))) {}
    ~CXMLReader()
    {
        if (m_parser)
            XML_ParserFree(m_parser);
    }

    int Parse(wxInputStream& stream);

private:
    static void XMLCALL OnStartElement(void* user, const XML_Char* name, const XML_Char** attributes)
    {
        auto* reader = static_cast<CXMLReader*>(user);
        reader->Convert(name, reader->m_element);
        reader->StartElement(reader->m_element, attributes);
    }
    static void XMLCALL OnEndElement(void* user, const XML_Char* name)
    {
        static_cast<CXMLReader*>(user)->EndElement(name);
    }
    static void XMLCALL OnCharacterData(void* user, const XML_Char* text, int length)
    {
        static_cast<CXMLReader*>(user)->CharacterData(text, length);
    }

    void StartElement(const wxString& name, const XML_Char** attributes);
    void EndElement(const XML_Char* name);
    // UTF-8 into a string whose storage is reused from element to element.
    static void Convert(const XML_Char* text, wxString& out) { WidenTextInto(text, strlen(text), out); }
    void CharacterData(const XML_Char* text, int length);
    // The parser reports text only while the current object keeps it.
    void ListenForText();
    bool SetAttributes(XMLObject& target, const XML_Char** attributes);
    // Logs the message and stops the parser for good.
    void Abort(const wxString& message);
    bool ParseBlock(int length, bool last);

    long long Line() const { return static_cast<long long>(XML_GetCurrentLineNumber(m_parser)); }
    long long Column() const { return static_cast<long long>(XML_GetCurrentColumnNumber(m_parser)); }
    long long Byte() const { return static_cast<long long>(XML_GetCurrentByteIndex(m_parser)); }

    XML_Parser m_parser = nullptr;
    XMLObject* m_current;
    // Depth inside an element that no object claimed; its whole subtree is skipped.
    unsigned m_skipDepth = 0;
    bool m_trace;
    bool m_listensForText = false;
    wxString m_element;
};

int CXMLReader::Parse(wxInputStream& stream)
{
    m_parser = XML_ParserCreate_MM(nullptr, &s_parserMemory, nullptr);
    if (!m_parser) {
        LogError(L"XML_ParserCreate() failed.");
        return 1;
    }
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, OnStartElement, OnEndElement);
    ListenForText();

    bool started = false;
    for (;;) {
        void* buffer = XML_GetBuffer(m_parser, READ_SIZE);
        if (!buffer) {
            LogError(L"XML_GetBuffer() failed.");
            return 1;
        }
        stream.Read(buffer, READ_SIZE);
        size_t count = stream.LastRead();
        // A read that gives nothing ends the document as end of file does, and
        // the parser is always told that the input is complete: a document
        // that breaks off is an error rather than a success.
        bool last = count == 0 || stream.Eof();
        // An empty stream is an empty document, not a malformed one.
        if (!started && count == 0)
            return 0;
        started = true;
        if (!ParseBlock(static_cast<int>(count), last))
            return XML_GetErrorCode(m_parser);
        if (last)
            return 0;
    }
}

bool CXMLReader::ParseBlock(int length, bool last)
{
    if (XML_ParseBuffer(m_parser, length, last ? XML_TRUE : XML_FALSE) != XML_STATUS_ERROR)
        return true;
    // The document's text is not logged: it can hold pass phrases and rules.
    XML_Error code = XML_GetErrorCode(m_parser);
    LogError(L"XML_ParseBuffer() failed.  Error code is %d (%hs) at XML source line %I64d, column %I64d, byte %I64d.",
             static_cast<int>(code), XML_ErrorString(code), Line(), Column(), Byte());
    return false;
}

void CXMLReader::ListenForText()
{
    bool listen = m_skipDepth == 0 && m_current && m_current->m_keepCharacterData;
    if (listen != m_listensForText) {
        XML_SetCharacterDataHandler(m_parser, listen ? OnCharacterData : nullptr);
        m_listensForText = listen;
    }
}

void CXMLReader::Abort(const wxString& message)
{
    LogError(L"%s", message);
    XML_SetElementHandler(m_parser, nullptr, nullptr);
    XML_SetCharacterDataHandler(m_parser, nullptr);
    XML_StopParser(m_parser, XML_FALSE);
}

void CXMLReader::StartElement(const wxString& name, const XML_Char** attributes)
{
    if (m_skipDepth > 0 || !m_current) {
        ++m_skipDepth;
        ListenForText();
        return;
    }
    if (m_trace)
        LogTrace(wxS("XML"), L"Parsing XML Element <%.64s>", name);

    XMLObject* current = m_current;
    XMLObject* target = nullptr;
    if (!current->m_elementParsed) {
        target = current->ElementNameMatches(name);
        if (target)
            current->m_elementParsed = true;
    }
    if (!target && current->m_elementParsed) {
        target = current->FindChildElement(name);
        if (target) {
            target->m_parent = current;
            m_current = target;
        }
    }
    if (!target) {
        ++m_skipDepth;
        ListenForText();
        return;
    }
    target->m_elementParsed = true;
    ListenForText();
    if (!SetAttributes(*target, attributes))
        Abort(Format(L"Aborting parsing of element <%s> due to attribute errors at XML source line %I64d, column %I64d, byte %I64d",
                     name, Line(), Column(), Byte()));
}

void CXMLReader::EndElement(const XML_Char* name)
{
    if (m_skipDepth > 0) {
        --m_skipDepth;
        ListenForText();
        return;
    }
    if (!m_current)
        return;
    if (m_trace)
        LogTrace(wxS("XML"), L"Finished XML Element </%.64s>", wxString::FromUTF8(name));
    if (m_current->EndElement()) {
        m_current = m_current->m_parent;
        ListenForText();
    } else {
        Abort(Format(L"Aborting parsing at XML source line %I64d, column %I64d, byte %I64d", Line(), Column(), Byte()));
    }
}

void CXMLReader::CharacterData(const XML_Char* text, int length)
{
    m_current->CharacterData() += wxString::FromUTF8(text, static_cast<size_t>(length));
}

namespace {

// The test of strict objects on the first character of an attribute name.
bool BeginsWithLowerCase(const XML_Char* name)
{
    auto lead = static_cast<unsigned char>(name[0]);
    if (lead >= 'a' && lead <= 'z')
        return true;
    if (lead < 0x80)
        return std::iswlower(lead) != 0;
    wxString first = wxString::FromUTF8(name);
    return !first.empty() && std::iswlower(static_cast<wint_t>(first[0].GetValue())) != 0;
}

} // namespace

bool CXMLReader::SetAttributes(XMLObject& target, const XML_Char** attributes)
{
    for (size_t i = 0; attributes[i]; i += 2) {
        const XML_Char* name = attributes[i];
        if (target.m_strict && !BeginsWithLowerCase(name)) {
            LogError(L"Attribute '%.64s' of element '%s' does not begin with a lowercase letter.", wxString::FromUTF8(name),
                     target.GetElementName());
            return false;
        }
        if (!target.SetAttribute(name, attributes[i + 1]))
            return false;
    }
    return target.EndAttributes();
}

// ------------------------------------------------------ XMLObject's reader side

int XMLObject::FromXML(wxInputStream& stream)
{
    SetToDefaults();
    m_parent = nullptr;
    CXMLReader reader(*this);
    return reader.Parse(stream);
}

int XMLObject::FromXML(const wxString& text)
{
    wxStringInputStream stream(text);
    return FromXML(stream);
}

XMLObject& XMLObject::CopyFrom(const XMLObject& other)
{
    if (&other == this)
        return *this;
    wxCountingOutputStream counter;
    other.WriteCopyText(counter);
    size_t size = static_cast<size_t>(counter.GetLength());
    if (size == 0) {
        SetToDefaults();
        return *this;
    }
    void* buffer = OPENSSL_malloc(size);
    if (!buffer)
        return *this;
    {
        wxMemoryOutputStream out(buffer, size);
        other.WriteCopyText(out);
    }
    wxMemoryInputStream in(buffer, size);
    FromXML(in);
    OPENSSL_free(buffer);
    return *this;
}

XMLObject* XMLObject::ElementNameMatches(const wxString& name)
{
    return NamesMatch(name, GetElementName()) ? this : nullptr;
}

XMLObject* XMLObject::FindChildElement(const wxString& name)
{
    if (IsCollection())
        return ElementNameMatches(name);
    for (XMLObject* child : m_children) {
        if (XMLObject* match = child->ElementNameMatches(name))
            return match;
    }
    OnUnhandledChildElement(name);
    return nullptr;
}

// Unknown attributes and elements are skipped quietly.
void XMLObject::OnUnhandledAttribute(const wxString&, const wxString&) {}
void XMLObject::OnUnhandledChildElement(const wxString&) {}

} // namespace ZorRpc
