/*
 * Checks the agent's rule document with an expat parser fed in a single call. Each element must
 * stand under the parent that FORMS gives it and carry the attributes listed there, and no text
 * but whitespace may appear outside rule code. Inside a rule-code element nothing is checked; the
 * reader only counts nesting until that element closes. The first failure is written with the
 * parser's position and the innermost known element, and it stops the parser. SystemSetting name
 * and value pairs are collected in document order and handed out only when the whole document
 * checks.
 */
#include "standins/RuleDocument.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

#include <expat.h>

namespace ZorPlatform {

namespace {

// An element of the document: where it may stand, the attributes the agent
// always writes, and whether its content is rule code.
struct CElementForm {
    const char* name;
    const char* parent;  // null: the root
    std::initializer_list<const char*> required;
    bool ruleCode;
};

// Only "fset" has no parent, so it is the one root FindForm accepts. A name under another parent
// than the one listed, such as "IPList" directly under "fset", is not found.
const CElementForm FORMS[] = {
    {"fset", nullptr, {}, false},
    {"SystemSetting", "fset", {"name", "value"}, false},
    {"context", "fset", {"name", "id", "on_locked"}, true},
    {"InterfaceConfig", "fset",
     {"interface", "statefulConfiguration", "ackStormDropConnection", "ackStormProtectionThreshold"}, false},
    {"PacketEngine", "fset", {}, false},
    {"IPList", "PacketEngine", {}, false},
    {"MacList", "PacketEngine", {}, false},
    {"PortList", "PacketEngine", {}, false},
    {"Schedule", "PacketEngine", {}, false},
    {"LoggingPolicy", "PacketEngine", {}, false},
    {"PacketFilter", "PacketEngine", {}, false},
    {"SourceInfo", "PacketFilter", {}, false},
    {"DestInfo", "PacketFilter", {}, false},
    {"Flags", "PacketFilter", {}, false},
    {"conType", "fset", {"name", "ctype", "hvm_id", "inbound"}, true},
    {"PayloadFilter", "fset", {"ctype", "id", "name"}, true},
    {"sslConfig", "fset", {"id", "name", "port"}, false},
};

const CElementForm* FindForm(const char* name, const CElementForm* parent)
{
    for (const CElementForm& form : FORMS) {
        // With a parent, an entry fits when its parent name matches; at the root, only entries
        // without a parent fit.
        const bool placed = parent ? form.parent && std::strcmp(form.parent, parent->name) == 0 : !form.parent;
        if (placed && std::strcmp(form.name, name) == 0)
            return &form;
    }
    return nullptr;
}

const char* FindAttribute(const char** attributes, const char* name)
{
    // Expat passes attributes as name and value pairs, ended by a null name.
    for (; attributes[0]; attributes += 2) {
        if (std::strcmp(attributes[0], name) == 0)
            return attributes[1];
    }
    return nullptr;
}

class CRuleReader {
public:
    explicit CRuleReader(std::vector<CCompiledSetting>& settings)
        : m_parser(XML_ParserCreate("UTF-8"), XML_ParserFree), m_settings(settings)
    {
        // The static handlers reach this reader through the parser's user data.
        XML_SetUserData(m_parser.get(), this);
        XML_SetElementHandler(m_parser.get(), &CRuleReader::OnStart, &CRuleReader::OnEnd);
        XML_SetCharacterDataHandler(m_parser.get(), &CRuleReader::OnText);
        XML_SetStartDoctypeDeclHandler(m_parser.get(), &CRuleReader::OnDoctype);
    }

    bool Read(const std::string& document, std::string& report)
    {
        if (!m_parser)
            return Reported("the reader cannot start", report);
        // XML_Parse takes an int length, so anything above INT32_MAX is refused before the cast.
        if (document.size() > static_cast<size_t>(INT32_MAX))
            return Reported("the document is too large", report);
        // The whole document goes in one call marked final, so every handler runs inside this
        // call.
        const bool parsed =
            XML_Parse(m_parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE) == XML_STATUS_OK;
        // A report from a handler wins over expat's own error, which stopping the parser also
        // produces.
        if (parsed && m_report.empty())
            return true;
        // Otherwise the failure is expat's own, described by its error string at the parser's
        // current position.
        if (m_report.empty())
            Fail(XML_ErrorString(XML_GetErrorCode(m_parser.get())));
        report = m_report;
        return false;
    }

private:
    static void OnStart(void* self, const char* name, const char** attributes)
    {
        static_cast<CRuleReader*>(self)->Start(name, attributes);
    }
    static void OnEnd(void* self, const char*) { static_cast<CRuleReader*>(self)->End(); }
    static void OnText(void* self, const char* text, int length)
    {
        static_cast<CRuleReader*>(self)->Text(text, static_cast<size_t>(length));
    }
    static void OnDoctype(void* self, const char*, const char*, const char*, int)
    {
        static_cast<CRuleReader*>(self)->Fail("a document type declaration");
    }

    void Start(const char* name, const char** attributes)
    {
        // Inside rule code, elements are only counted. For <context><a><b/></a></context>, the
        // depth reaches 3 at <b> and is back to 1 before </context> closes the element.
        if (m_ruleCodeDepth > 0) {
            ++m_ruleCodeDepth;
            return;
        }
        const CElementForm* parent = m_open.empty() ? nullptr : m_open.back();
        const CElementForm* form = FindForm(name, parent);
        if (!form) {
            Fail(parent ? "an element that does not belong here" : "the root element is not \"fset\"");
            return;
        }
        // Pushed before the attributes are checked, so a missing attribute is reported against
        // this element.
        m_open.push_back(form);
        for (const char* required : form->required) {
            if (!FindAttribute(attributes, required)) {
                Fail(std::string("the attribute \"") + required + "\" is missing");
                return;
            }
        }
        // The required check above guarantees that both attributes exist here.
        if (std::strcmp(form->name, "SystemSetting") == 0)
            m_settings.push_back({FindAttribute(attributes, "name"), FindAttribute(attributes, "value")});
        if (form->ruleCode)
            m_ruleCodeDepth = 1;
    }

    void End()
    {
        // The reader still ends the element whose start failed (never pushed)
        // after the parser was stopped: the stack no longer matters then.
        if (!m_report.empty())
            return;
        if (m_ruleCodeDepth > 1) {
            --m_ruleCodeDepth;
            return;
        }
        // Depth 0 or 1 here means an ordinary element or a rule-code root is closing, and either
        // way its form is on top of the stack.
        m_ruleCodeDepth = 0;
        m_open.pop_back();
    }

    void Text(const char* text, size_t length)
    {
        // The text of rule code is taken as it is.
        if (m_ruleCodeDepth > 0)
            return;
        for (size_t i = 0; i < length; ++i) {
            // Expat may split one run of text over several calls, and each piece must be
            // whitespace only.
            if (!std::strchr(" \t\r\n", text[i])) {
                Fail("text outside rule code");
                return;
            }
        }
    }

    // The element named is the innermost one this reader knows, never a name
    // taken from the document.
    void Fail(const std::string& reason)
    {
        // Only the first failure is kept, since handlers can still run after the parser was told
        // to stop.
        if (!m_report.empty())
            return;
        const char* element = m_open.empty() ? "document" : m_open.back()->name;
        // Expat counts columns from 0, hence the +1, while its line numbers already start at 1.
        m_report = "line " + std::to_string(XML_GetCurrentLineNumber(m_parser.get())) + ", column " +
                   std::to_string(XML_GetCurrentColumnNumber(m_parser.get()) + 1) + ", element \"" + element +
                   "\": " + reason;
        // XML_FALSE makes the stop final, so XML_Parse returns an error and Read hands out
        // m_report.
        XML_StopParser(m_parser.get(), XML_FALSE);
    }

    static bool Reported(const char* reason, std::string& report)
    {
        report = reason;
        return false;
    }

    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> m_parser;
    std::vector<CCompiledSetting>& m_settings;
    // The forms of the open elements outside rule code, innermost last. A rule-code root stays on
    // top while its content is read.
    std::vector<const CElementForm*> m_open;
    // Above 0 inside rule code: the depth of its elements plus one.
    unsigned m_ruleCodeDepth = 0;
    std::string m_report;
};

} // namespace

bool CheckRuleDocument(const std::string& document, std::vector<CCompiledSetting>& settings, std::string& report)
{
    // Collected into a local vector, so the caller's settings stay untouched when the document
    // fails.
    std::vector<CCompiledSetting> collected;
    CRuleReader reader(collected);
    if (!reader.Read(document, report))
        return false;
    settings = std::move(collected);
    return true;
}

} // namespace ZorPlatform
