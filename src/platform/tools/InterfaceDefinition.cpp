/*
 * Turns interface definition text into a CTypeLibraryDescription with a recursive-descent parser
 * that keeps one token of lookahead in m_token. Advance reads that token, skipping white space and
 * both comment styles while it counts lines. The Accept and Expect helpers consume the token, and
 * the Parse methods walk the library, its items, interfaces, methods, parameters and classes. Each
 * bracketed attribute list is first read into a map and then checked against the names the
 * following construct allows. Every syntax error throws CSyntaxError, which
 * ParseInterfaceDefinition turns into "line N: reason" and returns as false.
 */
#include "platform/tools/InterfaceDefinition.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

namespace ZorPlatform {

namespace {

// End marks that the text is used up; a token of that kind has empty text.
enum class TokenKind { Name, Number, Text, Punctuation, End };

// The lookahead token; Advance resets it to this default before reading each token.
struct CToken {
    TokenKind kind = TokenKind::End;
    std::string text;
};

// Raised only through Throw and caught only in ParseInterfaceDefinition.
struct CSyntaxError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An attribute list: names with their optional argument.
using Attributes = std::map<std::string, std::string>;

// Lookup is by exact, case-sensitive name, so "long" is refused as an unknown parameter type.
const std::map<std::string, VARTYPE>& ParameterTypes()
{
    // A function-local static, built once on the first call.
    static const std::map<std::string, VARTYPE> types = {
        {"BYTE", VT_UI1}, {"LONG", VT_I4},           {"ULONG", VT_UI4}, {"ULONGLONG", VT_UI8},
        {"BSTR", VT_BSTR}, {"VARIANT_BOOL", VT_BOOL}, {"VARIANT", VT_VARIANT},
    };
    return types;
}

// Keeps a reference to the text rather than a copy, so the text must outlive the parser.
class CDefinitionParser {
public:
    explicit CDefinitionParser(const std::string& text) : m_text(text) {}

    // The library's attributes must give uuid and version; only an optional ";" may follow the
    // closing brace.
    void ParseFile(CTypeLibraryDescription& library)
    {
        // Primes the lookahead; every other method assumes m_token already holds the next unread
        // token.
        Advance();
        const Attributes attributes = ParseAttributes();
        ExpectName("library");
        library.name = ExpectAnyName();
        library.guid = RequiredGuid(attributes);
        ReadVersion(attributes, library);
        library.helpString = Optional(attributes, "helpstring");
        RefuseOthers(attributes, {"uuid", "version", "helpstring"});
        Expect("{");
        // If the text ends before "}", ParseLibraryItem finds no attributes and fails with
        // "attribute uuid is needed" rather than a brace message.
        while (!Accept("}"))
            ParseLibraryItem(library);
        Accept(";");
        if (m_token.kind != TokenKind::End)
            Throw("text after the library");
    }

    // The line of the most recently read token, which after a throw is the token at or just after
    // the error.
    int Line() const { return m_tokenLine; }

private:
    void ParseLibraryItem(CTypeLibraryDescription& library)
    {
        // importlib is checked before any attributes are read, so an importlib preceded by
        // attributes falls through to the keyword error below.
        if (Accept("importlib")) {
            Expect("(");
            library.imports.push_back(ExpectText());
            Expect(")");
            Expect(";");
            return;
        }
        const Attributes attributes = ParseAttributes();
        CTypeDescription type;
        // The uuid is demanded before the keyword is looked at, so a missing uuid is reported even
        // when the keyword is also wrong.
        type.guid = RequiredGuid(attributes);
        type.helpString = Optional(attributes, "helpstring");
        if (Accept("interface")) {
            ParseInterface(attributes, type);
        } else if (Accept("dispinterface")) {
            type.kind = TKIND_DISPATCH;
            type.name = ExpectAnyName();
            RefuseOthers(attributes, {"uuid", "helpstring"});
            // A dispinterface body must be empty: only "{ }" is accepted.
            Expect("{");
            Expect("}");
        } else if (Accept("coclass")) {
            ParseClass(attributes, type);
        } else {
            Throw("interface, dispinterface or coclass expected");
        }
        // The ";" after an item is optional.
        Accept(";");
        library.types.push_back(std::move(type));
    }

    void ParseInterface(const Attributes& attributes, CTypeDescription& type)
    {
        type.kind = TKIND_INTERFACE;
        type.name = ExpectAnyName();
        Expect(":");
        type.baseName = ExpectAnyName();
        static const std::map<std::string, WORD> FLAGS = {{"dual", TYPEFLAG_FDUAL},
                                                          {"oleautomation", TYPEFLAG_FOLEAUTOMATION},
                                                          {"nonextensible", TYPEFLAG_FNONEXTENSIBLE}};
        for (const auto& [name, flag] : FLAGS) {
            // Each flag attribute present ORs its TYPEFLAG into the type; [dual, oleautomation]
            // gives TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION.
            if (attributes.count(name) != 0)
                type.flags |= flag;
        }
        RefuseOthers(attributes, {"uuid", "helpstring", "dual", "oleautomation", "nonextensible"});
        Expect("{");
        // At the end of the text ParseMethod sees no attributes and fails on the required id.
        while (!Accept("}"))
            type.methods.push_back(ParseMethod());
    }

    CMethodDescription ParseMethod()
    {
        const Attributes attributes = ParseAttributes();
        CMethodDescription method;
        // The id must be decimal digits no larger than 0x7FFFFFFF, so id(1) gives 1, while id(1.5)
        // is read as one Number token and then refused.
        method.id = static_cast<DISPID>(Number(Required(attributes, "id")));
        method.helpString = Optional(attributes, "helpstring");
        RefuseOthers(attributes, {"id", "helpstring"});
        // The return type must be exactly the name HRESULT.
        ExpectName("HRESULT");
        method.name = ExpectAnyName();
        Expect("(");
        // "()" means no parameters; a trailing comma fails because ParseParam then needs a type
        // name.
        if (!Accept(")")) {
            do
                method.params.push_back(ParseParam());
            while (Accept(","));
            Expect(")");
        }
        Expect(";");
        return method;
    }

    CParamDescription ParseParam()
    {
        const Attributes attributes = ParseAttributes();
        CParamDescription param;
        // [in, out] gives PARAMFLAG_FIN | PARAMFLAG_FOUT; with neither attribute the flags are 0.
        param.flags = static_cast<WORD>((attributes.count("in") != 0 ? PARAMFLAG_FIN : 0) |
                                        (attributes.count("out") != 0 ? PARAMFLAG_FOUT : 0));
        RefuseOthers(attributes, {"in", "out"});
        const std::string typeName = ExpectAnyName();
        const auto type = ParameterTypes().find(typeName);
        if (type == ParameterTypes().end())
            Throw("unknown parameter type " + typeName);
        param.type = type->second;
        // Only one "*" is taken; a second one reaches ExpectAnyName and fails.
        param.byReference = Accept("*");
        param.name = ExpectAnyName();
        return param;
    }

    void ParseClass(const Attributes& attributes, CTypeDescription& type)
    {
        type.kind = TKIND_COCLASS;
        type.name = ExpectAnyName();
        // Assigns rather than ORs: a class is creatable unless it is marked noncreatable.
        type.flags = attributes.count("noncreatable") != 0 ? 0 : TYPEFLAG_FCANCREATE;
        RefuseOthers(attributes, {"uuid", "helpstring", "noncreatable"});
        Expect("{");
        while (!Accept("}")) {
            const Attributes implementedAttributes = ParseAttributes();
            CImplementedType implemented;
            implemented.flags = static_cast<WORD>(
                (implementedAttributes.count("default") != 0 ? IMPLTYPEFLAG_FDEFAULT : 0) |
                (implementedAttributes.count("source") != 0 ? IMPLTYPEFLAG_FSOURCE : 0));
            RefuseOthers(implementedAttributes, {"default", "source"});
            // Either keyword is accepted, and which one was used is not recorded.
            if (!Accept("interface") && !Accept("dispinterface"))
                Throw("interface or dispinterface expected");
            implemented.name = ExpectAnyName();
            Expect(";");
            type.implemented.push_back(implemented);
        }
    }

    // Returns an empty map when no "[" follows; "[]" fails because each entry needs a name.
    Attributes ParseAttributes()
    {
        Attributes attributes;
        if (!Accept("["))
            return attributes;
        do {
            const std::string name = ExpectAnyName();
            std::string argument;
            // Tests the "(" without consuming it, so m_position still sits just past it when
            // RawUntil needs to start reading there.
            if (m_token.text == "(" && m_token.kind == TokenKind::Punctuation) {
                // A GUID is not a token of the language: it is read as it stands.
                argument = name == "uuid" ? RawUntil(')') : ArgumentToken();
                // After RawUntil this reads the ")"; after ArgumentToken it reads the token
                // following the argument.
                Advance();
                Expect(")");
            }
            // An attribute without an argument is stored with empty text, which Required treats
            // the same as an absent one.
            if (!attributes.emplace(name, argument).second)
                Throw("attribute " + name + " given twice");
        } while (Accept(","));
        Expect("]");
        return attributes;
    }

    // Called with the "(" as lookahead; the argument becomes the new lookahead and stays there.
    std::string ArgumentToken()
    {
        Advance();
        if (m_token.kind != TokenKind::Number && m_token.kind != TokenKind::Text)
            Throw("a number or a text expected");
        return m_token.text;
    }

    GUID RequiredGuid(const Attributes& attributes)
    {
        GUID guid{};
        if (!GuidFromText(Required(attributes, "uuid"), guid))
            Throw("malformed uuid");
        return guid;
    }

    void ReadVersion(const Attributes& attributes, CTypeLibraryDescription& library)
    {
        // "1.0" is a single Number token; the dot splits it into major 1 and minor 0, while
        // "1.2.3" fails because the minor part "2.3" contains a dot.
        const std::string version = Required(attributes, "version");
        const std::size_t dot = version.find('.');
        if (dot == std::string::npos)
            Throw("a version is major.minor");
        library.majorVersion = static_cast<WORD>(Number(version.substr(0, dot), 0xFFFF));
        library.minorVersion = static_cast<WORD>(Number(version.substr(dot + 1), 0xFFFF));
    }

    std::string Required(const Attributes& attributes, const std::string& name)
    {
        const auto found = attributes.find(name);
        if (found == attributes.end() || found->second.empty())
            Throw("attribute " + name + " is needed");
        return found->second;
    }

    // Absent gives empty text, the same result as an attribute given without an argument.
    static std::string Optional(const Attributes& attributes, const std::string& name)
    {
        const auto found = attributes.find(name);
        return found == attributes.end() ? std::string() : found->second;
    }

    // Any attribute whose name is not in the allowed list fails the parse.
    void RefuseOthers(const Attributes& attributes, std::initializer_list<const char*> allowed)
    {
        for (const auto& attribute : attributes) {
            if (std::find_if(allowed.begin(), allowed.end(),
                             [&](const char* name) { return attribute.first == name; }) == allowed.end())
                Throw("attribute " + attribute.first + " does not apply here");
        }
    }

    // The ten-digit limit keeps stoll within range before the value is compared with largest;
    // signs and dots are refused.
    long long Number(const std::string& text, long long largest = 0x7FFFFFFF)
    {
        if (text.empty() || text.size() > 10 ||
            text.find_first_not_of("0123456789") != std::string::npos || std::stoll(text) > largest)
            Throw("number expected: " + text);
        return std::stoll(text);
    }

    bool Accept(const char* text)
    {
        // Text tokens never match, so a quoted "}" is not taken for a brace; Name, Number and
        // Punctuation tokens are matched by their text.
        if (m_token.kind == TokenKind::End || m_token.kind == TokenKind::Text || m_token.text != text)
            return false;
        Advance();
        return true;
    }

    void Expect(const char* text)
    {
        if (!Accept(text))
            Throw(std::string("'") + text + "' expected");
    }

    void ExpectName(const char* name)
    {
        // Checks the kind first, so punctuation that happens to spell the name cannot match.
        if (m_token.kind != TokenKind::Name || !Accept(name))
            Throw(std::string(name) + " expected");
    }

    std::string ExpectAnyName()
    {
        if (m_token.kind != TokenKind::Name)
            Throw("a name expected");
        std::string name = m_token.text;
        Advance();
        return name;
    }

    std::string ExpectText()
    {
        if (m_token.kind != TokenKind::Text)
            Throw("a quoted text expected");
        std::string text = m_token.text;
        Advance();
        return text;
    }

    // Marked noreturn so that ReadQuoted may end in a call to Throw without returning a value.
    [[noreturn]] void Throw(const std::string& reason) { throw CSyntaxError(reason); }

    // Reads from m_position up to the end character, trims white space at both ends, and leaves
    // m_position on that character so the next Advance reads it as a token; newlines inside are
    // not added to m_line.
    std::string RawUntil(char end)
    {
        const std::size_t close = m_text.find(end, m_position);
        if (close == std::string::npos)
            Throw("unclosed attribute");
        std::string raw = m_text.substr(m_position, close - m_position);
        while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.back())))
            raw.pop_back();
        while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.front())))
            raw.erase(raw.begin());
        m_position = close;
        return raw;
    }

    void SkipSpaceAndComments()
    {
        while (m_position < m_text.size()) {
            const char c = m_text[m_position];
            // Newlines are counted only here and inside block comments.
            if (c == '\n') {
                ++m_line;
                ++m_position;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++m_position;
            } else if (m_text.compare(m_position, 2, "//") == 0) {
                // A line comment stops before its newline so that the next loop pass counts it;
                // with no newline, find returns npos and min clamps it to the text's end.
                m_position = std::min(m_text.find('\n', m_position), m_text.size());
            } else if (m_text.compare(m_position, 2, "/*") == 0) {
                const std::size_t close = m_text.find("*/", m_position + 2);
                if (close == std::string::npos)
                    Throw("unclosed comment");
                // Counts the comment's newlines so that later tokens keep correct line numbers.
                for (std::size_t i = m_position; i < close; ++i)
                    m_line += m_text[i] == '\n' ? 1 : 0;
                m_position = close + 2;
            } else {
                return;
            }
        }
    }

    void Advance()
    {
        SkipSpaceAndComments();
        // Taken after skipping, so it is the line on which the token itself starts.
        m_tokenLine = m_line;
        m_token = CToken{};
        if (m_position >= m_text.size())
            return;
        const char c = m_text[m_position];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            m_token.kind = TokenKind::Name;
            while (m_position < m_text.size() &&
                   (std::isalnum(static_cast<unsigned char>(m_text[m_position])) || m_text[m_position] == '_'))
                m_token.text += m_text[m_position++];
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            m_token.kind = TokenKind::Number;
            while (m_position < m_text.size() &&
                   (std::isdigit(static_cast<unsigned char>(m_text[m_position])) || m_text[m_position] == '.'))
                m_token.text += m_text[m_position++];
        } else if (c == '"') {
            m_token.kind = TokenKind::Text;
            m_token.text = ReadQuoted();
        } else {
            // Any other character is a one-character punctuation token, including characters the
            // grammar never uses.
            m_token.kind = TokenKind::Punctuation;
            m_token.text = std::string(1, c);
            ++m_position;
        }
    }

    // Starts on the opening quote; a backslash takes the next character literally, so \n gives n,
    // and a raw newline or the end of the text before the closing quote fails.
    std::string ReadQuoted()
    {
        std::string text;
        for (++m_position; m_position < m_text.size(); ++m_position) {
            char c = m_text[m_position];
            if (c == '"') {
                ++m_position;
                return text;
            }
            if (c == '\n')
                break;
            if (c == '\\' && m_position + 1 < m_text.size())
                c = m_text[++m_position];
            text += c;
        }
        Throw("unclosed text");
    }

    const std::string& m_text;
    std::size_t m_position = 0;
    int m_line = 1;
    int m_tokenLine = 1;
    CToken m_token;
};

} // namespace

bool ParseInterfaceDefinition(const std::string& text, CTypeLibraryDescription& library, std::string& error)
{
    CDefinitionParser parser(text);
    try {
        // Resets the output before parsing; after a syntax error it may still hold a partly filled
        // library.
        library = CTypeLibraryDescription{};
        parser.ParseFile(library);
    } catch (const CSyntaxError& fault) {
        error = "line " + std::to_string(parser.Line()) + ": " + fault.what();
        return false;
    }
    // Only text that parses is passed on to CheckTypeLibrary, whose result and error become the
    // call's.
    return CheckTypeLibrary(library, error);
}

} // namespace ZorPlatform
