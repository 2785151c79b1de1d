/*
 * Parses XML text into a flat table of nodes in document order, held as six parallel arrays (name,
 * content, kind, depth, closed, line) indexed by node number. An element's attributes are stored
 * as nodes of the element's own depth directly after it, and its children follow one level deeper.
 * CopyElement and GetXmlElements find attributes and children from this layout alone, without
 * links. A caller parses with ReadXmlFile or ParseXmlText, may then run ApplyXmlVariables to
 * replace "$name" references with the values of "var" elements, and queries with GetXmlElements,
 * whose copies FreeXmlElements frees separately from the document. Errors are kept as the
 * document's error text and line.
 */
#include "loganalysis/engine/EngineXml.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "loganalysis/engine/EngineText.h"
#include "loganalysis/engine/shim/zorstdc.h"

namespace ZorAgent {

namespace {

constexpr const char* MEMORY_ERROR = "XML_ERR: Memory error";

// White space separates names and attributes in a tag.
bool IsBlank(int c)
{
    // Only these four bytes count as blanks; other control bytes stay inside names.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void SetErrorList(EngineXmlDocument* document, int line, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

void SetErrorList(EngineXmlDocument* document, int line, const char* format, va_list args)
{
    // The message is cut to fit the document's error buffer.
    vsnprintf(document->error, sizeof document->error, format, args);
    document->errorLine = line;
}

void SetError(EngineXmlDocument* document, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

void SetError(EngineXmlDocument* document, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    SetErrorList(document, line, format, args);
    va_end(args);
}

template <typename T>
bool GrowArray(T*& array, uint32_t capacity)
{
    // On failure the old array is kept, so the caller still holds it.
    auto* grown = static_cast<T*>(zor_realloc(array, sizeof(T) * capacity));
    if (grown)
        array = grown;
    return grown != nullptr;
}

// Appends a node (name copied, no content): its index, or -1 when out of memory.
int64_t AddNode(EngineXmlDocument* document, const char* name, char kind, int32_t depth, int32_t line)
{
    // All six arrays grow together, doubling from 64. The capacity is raised only when all six
    // succeed, so after a failure every array is still at least as large as the recorded capacity.
    if (document->count == document->capacity) {
        const uint32_t capacity = document->capacity ? document->capacity * 2 : 64;
        if (!GrowArray(document->names, capacity) || !GrowArray(document->contents, capacity) ||
            !GrowArray(document->kinds, capacity) || !GrowArray(document->depths, capacity) ||
            !GrowArray(document->closed, capacity) || !GrowArray(document->lines, capacity))
            return -1;
        document->capacity = capacity;
    }
    char* copy = zor_strdup(name);
    if (!copy)
        return -1;
    const uint32_t node = document->count++;
    document->names[node] = copy;
    document->contents[node] = nullptr;
    document->kinds[node] = kind;
    document->depths[node] = depth;
    // Attributes have no end tag, so they start closed. Elements are marked closed when their end
    // tag or "/>" is read.
    document->closed[node] = kind == XML_ATTRIBUTE;
    document->lines[node] = line;
    return node;
}

// The parser keeps the open elements on a stack of its own rather than
// recursing, so that no nesting depth can exhaust the thread's stack.
class CXmlParser {
public:
    CXmlParser(const char* data, size_t size, EngineXmlDocument* document)
        : m_data(reinterpret_cast<const unsigned char*>(data)), m_size(size), m_document(document)
    {
    }

    // 0, or -1 with the error in the document. The stack is freed here rather
    // than by a destructor: a fatal error unwinding through the parser finds
    // it released already.
    int Parse()
    {
        const bool parsed = ParseNodes();
        zor_free(m_open);
        m_open = nullptr;
        return parsed ? 0 : -1;
    }

private:
    bool ParseNodes()
    {
        for (;;) {
            int c = Get();
            // End of input counts as success only when no element is open.
            if (c == EOF)
                return m_depth == 0 || FailEndOfFile();
            if (c != '<') {
                // Text outside every element is ignored.
                if (m_depth > 0 && !AppendContent(c))
                    return false;
                continue;
            }
            c = Get();
            bool ok;
            if (c == '!')
                ok = SkipComment();
            else if (c == '/')
                ok = m_depth > 0 ? CloseElement() : Fail("XML ERR: Bad formed XML. Element not opened");
            else
                ok = OpenElement(c);
            if (!ok)
                return false;
        }
    }

    struct OpenNode {
        uint32_t node;
        size_t length;
        size_t capacity;
    };

    int Get()
    {
        // The data is read as unsigned bytes, so byte 0xFF comes back as 255 and is never taken
        // for EOF. The line number starts at 1 and grows with each newline read.
        if (m_position >= m_size)
            return EOF;
        const int c = m_data[m_position++];
        if (c == '\n')
            ++m_line;
        return c;
    }

    // Records the error at the current line; always false.
    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        SetErrorList(m_document, m_line, format, args);
        va_end(args);
        return false;
    }

    bool FailEndOfFile() { return Fail("XML ERR: End of file and some elements were not closed"); }

    // A comment ends at "-->" or at "!>".
    bool SkipComment()
    {
        int before = 0;
        int previous = 0;
        for (;;) {
            const int c = Get();
            if (c == EOF)
                return Fail("XML ERR: Comment not closed. Bad XML.");
            // Example: in "<!-- x -->" the final ">" follows two dashes. Any other tag opened with
            // "<!" also runs on until one of these two endings.
            if (c == '>' && (previous == '!' || (previous == '-' && before == '-')))
                return true;
            before = previous;
            previous = c;
        }
    }

    // Reads a tag name up to ">" (or a blank, when blankEnds); false on error.
    bool ReadName(int c, bool blankEnds, bool& endedByBlank)
    {
        size_t length = 0;
        endedByBlank = false;
        for (;; c = Get()) {
            if (c == EOF)
                return FailEndOfFile();
            if (c == '>')
                break;
            // Closing tags keep blanks, so "</a >" reads as "a " and does not match "a".
            if (blankEnds && IsBlank(c)) {
                endedByBlank = true;
                break;
            }
            // Up to XML_STRING_MAX bytes fit, leaving one byte for the NUL in m_name.
            if (length == XML_STRING_MAX)
                return Fail("XML ERR: String overflow. Exiting.");
            m_name[length++] = static_cast<char>(c);
        }
        m_name[length] = '\0';
        return true;
    }

    bool OpenElement(int first)
    {
        bool endedByBlank = false;
        if (!ReadName(first, true, endedByBlank))
            return false;
        const size_t length = strlen(m_name);
        // Example: "<a/>" reads as "a/" with no blank, so the slash is cut off and the element is
        // empty. "<a />" is handled by ReadAttributes instead.
        bool empty = length > 0 && m_name[length - 1] == '/';
        if (empty)
            m_name[length - 1] = '\0';
        // "var" in any letter case makes a variable node; queries skip it and ApplyXmlVariables
        // reads it.
        const char kind = strcasecmp(m_name, "var") == 0 ? XML_VARIABLE : XML_ELEMENT;
        // The element is added before its attributes, so they follow it directly. They get the
        // same depth because the element is not pushed until its tag ends.
        const int64_t node = AddNode(m_document, m_name, kind, m_depth, m_line);
        if (node < 0)
            return Fail("%s", MEMORY_ERROR);
        bool emptyTag = false;
        if (endedByBlank && !ReadAttributes(emptyTag))
            return false;
        empty = empty || emptyTag;
        if (empty) {
            // An empty element gets "" as its content and is closed at once, without being pushed.
            m_document->contents[node] = zor_strdup("");
            m_document->closed[node] = 1;
            return m_document->contents[node] != nullptr || Fail("%s", MEMORY_ERROR);
        }
        return Push(static_cast<uint32_t>(node));
    }

    bool Push(uint32_t node)
    {
        if (m_depth == m_openCapacity) {
            // The stack doubles from 16, so nesting depth is bounded only by memory.
            const uint32_t capacity = m_openCapacity ? m_openCapacity * 2 : 16;
            if (!GrowArray(m_open, capacity))
                return Fail("%s", MEMORY_ERROR);
            m_openCapacity = capacity;
        }
        // Each open element's content buffer starts unallocated, with length and capacity 0.
        m_open[m_depth++] = OpenNode{node, 0, 0};
        return true;
    }

    // Text after a child element is appended to the text before it.
    bool AppendContent(int c)
    {
        // Only the innermost open element receives text.
        OpenNode& open = m_open[m_depth - 1];
        char*& content = m_document->contents[open.node];
        if (open.length == XML_STRING_MAX)
            return Fail("XML ERR: String overflow. Exiting.");
        // Two bytes are needed, one for the character and one for the NUL. Capacity doubles from
        // 64 but never goes past XML_STRING_MAX + 1, which the length check above keeps large
        // enough.
        if (open.length + 2 > open.capacity) {
            const size_t capacity = std::min<size_t>(open.capacity ? open.capacity * 2 : 64, XML_STRING_MAX + 1);
            auto* grown = static_cast<char*>(zor_realloc(content, capacity));
            if (!grown)
                return Fail("%s", MEMORY_ERROR);
            content = grown;
            open.capacity = capacity;
        }
        content[open.length++] = static_cast<char>(c);
        content[open.length] = '\0';
        return true;
    }

    bool CloseElement()
    {
        bool endedByBlank = false;
        if (!ReadName(Get(), false, endedByBlank))
            return false;
        const OpenNode& open = m_open[m_depth - 1];
        const char* name = m_document->names[open.node];
        // Only the innermost open element can be closed: "<a><b></a>" fails and names "b".
        if (strcmp(m_name, name) != 0)
            return Fail("XML ERR: Element not closed: %s", name);
        char*& content = m_document->contents[open.node];
        // An element without text gets "", so every closed element has non-null content.
        if (!content && !(content = zor_strdup("")))
            return Fail("%s", MEMORY_ERROR);
        m_document->closed[open.node] = 1;
        --m_depth;
        return true;
    }

    bool FailAttributeEnd() { return Fail("XMLERR: End of file while reading an attribute."); }

    // The attributes after a tag name, up to the end of the tag, which may end
    // the element at once ("/>").
    bool ReadAttributes(bool& empty)
    {
        for (;;) {
            bool tagEnded = false;
            if (!ReadAttributeName(tagEnded, empty))
                return false;
            if (tagEnded)
                return true;
            if (!ReadAttributeValue())
                return false;
            const int64_t node = AddNode(m_document, m_name, XML_ATTRIBUTE, m_depth, m_line);
            if (node < 0 || !(m_document->contents[node] = zor_strdup(m_value)))
                return Fail("%s", MEMORY_ERROR);

            // After a value only a blank or ">" may follow. So "<a x='1'/>" fails, while "<a x='1'
            // />" is an empty element.
            const int c = Get();
            if (IsBlank(c))
                continue;
            if (c == '>')
                return true;
            if (c == EOF)
                return FailAttributeEnd();
            return Fail("XMLERR: Bad attribute closing for '%s'='%s'.", m_name, m_value);
        }
    }

    // A name up to "=", blanks dropped; or the end of the tag before any name.
    bool ReadAttributeName(bool& tagEnded, bool& empty)
    {
        size_t length = 0;
        for (;;) {
            int c = Get();
            // The name is terminated at each step, so error messages show the part read so far.
            m_name[length] = '\0';
            if (c == EOF)
                return FailAttributeEnd();
            if (c == '=')
                return true;
            if (c == '>' || c == '/') {
                if (length > 0)
                    return Fail("XMLERR: Attribute '%s' not closed.", m_name);
                tagEnded = true;
                empty = c == '/';
                // After "/" only ">" may come.
                if (c == '>' || (c = Get()) == '>')
                    return true;
                return c == EOF ? FailAttributeEnd() : Fail("XMLERR: Attribute '%s' not closed.", "/");
            }
            // Blanks anywhere in the name are dropped: "na me=" gives "name".
            if (IsBlank(c))
                continue;
            if (length == XML_STRING_MAX)
                return Fail("XMLERR: Overflow attempt at attribute '%s'.", m_name);
            m_name[length++] = static_cast<char>(c);
        }
    }

    // A quoted value after "=" and any blanks; it cannot hold ">" or "/".
    bool ReadAttributeValue()
    {
        int c;
        do
            c = Get();
        while (IsBlank(c));
        if (c == EOF)
            return FailAttributeEnd();
        // Either quote opens a value, and the other quote character may appear inside it.
        if (c != '"' && c != '\'')
            return Fail("XMLERR: Attribute '%s' not followed by a \" or '.", m_name);
        const int quote = c;
        size_t length = 0;
        for (;;) {
            m_value[length] = '\0';
            c = Get();
            if (c == EOF)
                return FailAttributeEnd();
            if (c == quote)
                return true;
            // So a value such as "a/b" is rejected.
            if (c == '>' || c == '/')
                return Fail("XMLERR: Attribute '%s' not closed.", m_name);
            if (length == XML_STRING_MAX)
                return Fail("XMLERR: Overflow attempt at attribute '%s'.", m_name);
            m_value[length++] = static_cast<char>(c);
        }
    }

    const unsigned char* m_data;
    size_t m_size;
    size_t m_position = 0;
    int32_t m_line = 1;
    EngineXmlDocument* m_document;
    OpenNode* m_open = nullptr;
    uint32_t m_depth = 0;
    uint32_t m_openCapacity = 0;
    char m_name[XML_STRING_MAX + 1];
    char m_value[XML_STRING_MAX + 1];
};

// The whole stream in one tracked block; null when out of memory.
char* ReadStream(FILE* stream, size_t& size)
{
    size_t capacity = 0;
    char* data = nullptr;
    size = 0;
    for (;;) {
        if (size == capacity) {
            // The buffer doubles from 8 KiB. Reading stops when fread returns 0, at end of file or
            // on a read error. The data gets no NUL; its size travels with it.
            capacity = capacity ? capacity * 2 : 8192;
            auto* grown = static_cast<char*>(zor_realloc(data, capacity));
            if (!grown) {
                zor_free(data);
                return nullptr;
            }
            data = grown;
        }
        const size_t got = fread(data + size, 1, capacity - size, stream);
        size += got;
        if (got == 0)
            return data;
    }
}

// Copies of the names or the values of count attribute nodes; null when out of memory.
char** CopyAttributeList(const EngineXmlDocument* document, uint32_t first, uint32_t count, bool values)
{
    // count + 1 zeroed slots make the list null-terminated. With no attributes it is an empty
    // list, not null.
    auto* list = static_cast<char**>(zor_calloc(count + 1, sizeof(char*)));
    for (uint32_t i = 0; list && i < count; ++i) {
        list[i] = zor_strdup(values ? document->contents[first + i] : document->names[first + i]);
        if (!list[i]) {
            FreeTextList(list);
            list = nullptr;
        }
    }
    return list;
}

void FreeElement(EngineXmlElement* element)
{
    zor_free(element->name);
    zor_free(element->content);
    FreeTextList(element->attributeNames);
    FreeTextList(element->attributeValues);
    zor_free(element);
}

// One query entry with copies of the element's texts and of the attribute
// nodes that directly follow it.
EngineXmlElement* CopyElement(const EngineXmlDocument* document, uint32_t node)
{
    auto* element = static_cast<EngineXmlElement*>(zor_calloc(1, sizeof(EngineXmlElement)));
    if (!element)
        return nullptr;
    element->node = node;
    uint32_t attributes = 0;
    // Counts the attribute nodes right after the element at its depth. A child element is one
    // level deeper and not an attribute, so it ends the count.
    while (node + 1 + attributes < document->count && document->kinds[node + 1 + attributes] == XML_ATTRIBUTE &&
           document->depths[node + 1 + attributes] == document->depths[node])
        ++attributes;
    const char* content = document->contents[node];
    // Empty content is returned as null rather than "".
    const bool hasContent = content && *content;
    element->name = zor_strdup(document->names[node]);
    element->content = hasContent ? zor_strdup(content) : nullptr;
    element->attributeNames = CopyAttributeList(document, node + 1, attributes, false);
    element->attributeValues = CopyAttributeList(document, node + 1, attributes, true);
    if (!element->name || (hasContent && !element->content) || !element->attributeNames || !element->attributeValues) {
        FreeElement(element);
        return nullptr;
    }
    return element;
}

// The element nodes a query returns.
bool IsQueried(const EngineXmlDocument* document, uint32_t node, int32_t depth)
{
    // Variable and attribute nodes are never returned.
    return document->kinds[node] == XML_ELEMENT && document->depths[node] == depth;
}

// Where a query for the children of an element ends: at the next element node
// of the element's own depth or less.
bool EndsQuery(const EngineXmlDocument* document, uint32_t node, int32_t depth)
{
    // Here depth is the children's level, so the query stops at an element no deeper than the
    // queried one.
    return document->kinds[node] == XML_ELEMENT && document->depths[node] < depth;
}

// ------------------------------------------------------------------ variables

struct XmlVariable {
    char* name;
    char* value;
};

bool IsVariableEnd(char c)
{
    return c == '\0' || IsBlank(static_cast<unsigned char>(c)) || c == '$' || c == ',' || c == '.' || c == '|';
}

const XmlVariable* FindVariable(const XmlVariable* variables, uint32_t count, const char* name, size_t length)
{
    for (uint32_t i = 0; i < count; ++i) {
        // The match ignores case, and the stored name must end exactly at length, so "$ab" does
        // not match a variable "abc".
        if (strncasecmp(variables[i].name, name, length) == 0 && variables[i].name[length] == '\0')
            return &variables[i];
    }
    return nullptr;
}

// A growing text in a tracked block.
struct TextBuilder {
    char* text = nullptr;
    size_t length = 0;
    size_t capacity = 0;

    bool Append(const char* piece, size_t size)
    {
        if (length + size + 1 > capacity) {
            size_t grown = capacity ? capacity : 64;
            // Doubles from 64 until the text and its NUL fit.
            while (length + size + 1 > grown)
                grown *= 2;
            auto* moved = static_cast<char*>(zor_realloc(text, grown));
            if (!moved)
                return false;
            text = moved;
            capacity = grown;
        }
        memcpy(text + length, piece, size);
        length += size;
        text[length] = '\0';
        return true;
    }
};

// Collects the variables: each variable element and the "name" attribute that
// follows it before any node of smaller depth. 0, or -1 with the error set.
int CollectVariables(EngineXmlDocument* document, XmlVariable* variables, uint32_t& count)
{
    count = 0;
    for (uint32_t node = 0; node < document->count; ++node) {
        if (document->kinds[node] != XML_VARIABLE)
            continue;
        const int32_t depth = document->depths[node];
        uint32_t attribute = node + 1;
        // Skips the var's non-attribute nodes to reach the first attribute node not shallower than
        // the var.
        while (attribute < document->count && document->depths[attribute] >= depth &&
               document->kinds[attribute] != XML_ATTRIBUTE)
            ++attribute;
        const int32_t line = document->lines[node];
        // Reaching the end, or a shallower node first, means the var has no attribute.
        if (attribute == document->count || document->depths[attribute] < depth) {
            SetError(document, line, "XML_ERR: Bad formed variable. No value set");
            return -1;
        }
        if (strcasecmp(document->names[attribute], "name") != 0) {
            SetError(document, line, "XML_ERR: Only \"name\" is allowed as an attribute for a variable");
            return -1;
        }
        const char* name = document->contents[attribute];
        const char* value = document->contents[node];
        // Both the name and the value must be non-empty.
        if (!name || !*name || !value || !*value) {
            SetError(document, line, "XML_ERR: Bad formed variable. No value set");
            return -1;
        }
        // Copies: substitution may replace the texts they come from.
        XmlVariable& variable = variables[count++];
        variable.name = zor_strdup(name);
        variable.value = zor_strdup(value);
        if (!variable.name || !variable.value) {
            SetError(document, line, "%s", MEMORY_ERROR);
            return -1;
        }
    }
    return 0;
}

// The content with every variable reference replaced: 0 (result null when the
// content has none), or -1 with the error set.
int Substitute(EngineXmlDocument* document, uint32_t node, const XmlVariable* variables, uint32_t count,
               char*& result)
{
    result = nullptr;
    const char* p = document->contents[node];
    // Content without "$" is left as it is: the result stays null and nothing is copied.
    if (!strchr(p, '$'))
        return 0;
    TextBuilder built;
    char unknown[XML_VARIABLE_NAME_MAX + 1] = "";
    const char* error = nullptr;
    for (;;) {
        const char* dollar = strchr(p, '$');
        if (!built.Append(p, dollar ? static_cast<size_t>(dollar - p) : strlen(p))) {
            error = MEMORY_ERROR;
            break;
        }
        if (!dollar) {
            result = built.text;
            return 0;
        }
        const char* name = dollar + 1;
        size_t length = 0;
        // The count may go one past the maximum, so an overlong name can be detected.
        while (!IsVariableEnd(name[length]) && length <= XML_VARIABLE_NAME_MAX)
            ++length;
        p = name + length;
        if (length > XML_VARIABLE_NAME_MAX) {
            error = "XML_ERR: Invalid variable size.";
            break;
        }
        // A "$" directly before a separator stays as it is.
        const XmlVariable* variable = length ? FindVariable(variables, count, name, length) : nullptr;
        if (length && !variable) {
            memcpy(unknown, name, length);
            unknown[length] = '\0';
            break;
        }
        // Example: with a variable "net" of value "lan", "$net.x" becomes "lan.x", while "a$,b"
        // stays "a$,b".
        const char* value = variable ? variable->value : "$";
        if (!built.Append(value, strlen(value))) {
            error = MEMORY_ERROR;
            break;
        }
    }
    // Every failure frees the partial text, and the node's content is left unchanged.
    zor_free(built.text);
    if (error)
        SetError(document, document->lines[node], "%s", error);
    else
        SetError(document, document->lines[node], "XML_ERR: Unknown variable: %s", unknown);
    return -1;
}

} // namespace

int ParseXmlText(const char* data, size_t size, EngineXmlDocument* document)
{
    *document = EngineXmlDocument{};
    CXmlParser parser(data, size, document);
    if (parser.Parse() < 0)
        return -1;
    for (uint32_t node = 0; node < document->count; ++node) {
        if (!document->closed[node]) {
            SetError(document, document->lines[node], "XMLERR: Element '%s' not closed\n", document->names[node]);
            return -1;
        }
    }
    return 0;
}

int ReadXmlFile(const char* path, EngineXmlDocument* document)
{
    *document = EngineXmlDocument{};
    FILE* stream = zor_fopen(path, "rb");
    if (!stream) {
        SetError(document, 0, "XMLERR: File '%s' not found.", path);
        // -2 marks a file that cannot be opened, apart from -1 for memory or parse errors.
        return -2;
    }
    size_t size = 0;
    char* data = ReadStream(stream, size);
    zor_fclose(stream);
    if (!data) {
        SetError(document, 0, "%s", MEMORY_ERROR);
        return -1;
    }
    const int result = ParseXmlText(data, size, document);
    zor_free(data);
    return result;
}

int ReadXmlFileWith(const char* path, XmlDocumentReader reader)
{
    EngineXmlDocument document;
    const int parsed = ReadXmlFile(path, &document);
    // The reader receives the parse result and must check it. The document is freed after the
    // reader returns, whatever the result, so the reader must copy anything it keeps.
    const int result = reader(path, &document, parsed);
    FreeXmlDocument(&document);
    return result;
}

int ParseXmlTextWith(const char* name, const char* data, size_t size, XmlDocumentReader reader)
{
    EngineXmlDocument document;
    const int parsed = ParseXmlText(data, size, &document);
    const int result = reader(name, &document, parsed);
    FreeXmlDocument(&document);
    return result;
}

void FreeXmlDocument(EngineXmlDocument* document)
{
    // Each node owns its name and content copies; the arrays are freed next and the record is
    // emptied so it can be reused.
    for (uint32_t node = 0; node < document->count; ++node) {
        zor_free(document->names[node]);
        zor_free(document->contents[node]);
    }
    zor_free(document->names);
    zor_free(document->contents);
    zor_free(document->kinds);
    zor_free(document->depths);
    zor_free(document->closed);
    zor_free(document->lines);
    *document = EngineXmlDocument{};
}


EngineXmlElement** GetXmlElements(const EngineXmlDocument* document, const EngineXmlElement* element)
{
    // With no element, the query covers the whole document at depth 0, which gives the top-level
    // elements.
    const uint32_t first = element ? element->node + 1 : 0;
    const int32_t depth = element ? document->depths[element->node] + 1 : 0;
    uint32_t end = first;
    uint32_t found = 0;
    for (; end < document->count && !(element && EndsQuery(document, end, depth)); ++end)
        found += IsQueried(document, end, depth);
    // Null is returned both when nothing matches and when memory is short.
    if (found == 0)
        return nullptr;

    auto* list = static_cast<EngineXmlElement**>(zor_calloc(found + 1, sizeof(EngineXmlElement*)));
    if (!list)
        return nullptr;
    EngineXmlElement** next = list;
    for (uint32_t node = first; node < end; ++node) {
        if (!IsQueried(document, node, depth))
            continue;
        // On failure the list ends at the failed slot, so FreeXmlElements frees only the copies
        // already made.
        if (!(*next++ = CopyElement(document, node))) {
            FreeXmlElements(list);
            return nullptr;
        }
    }
    return list;
}

void FreeXmlElements(EngineXmlElement** elements)
{
    if (!elements)
        return;
    for (EngineXmlElement** element = elements; *element; ++element)
        FreeElement(*element);
    zor_free(elements);
}

int ApplyXmlVariables(EngineXmlDocument* document)
{
    // Each variable is a node, so one slot per node is always enough.
    auto* variables = static_cast<XmlVariable*>(zor_calloc(document->count + 1, sizeof(XmlVariable)));
    if (!variables) {
        SetError(document, 0, "%s", MEMORY_ERROR);
        return -1;
    }
    uint32_t count = 0;
    int result = CollectVariables(document, variables, count);
    // All variables are collected before any substitution, so a reference may come before its var
    // in the document. Substitution stops at the first error. Var nodes keep their own text, while
    // attribute values are substituted too.
    for (uint32_t node = 0; result == 0 && count > 0 && node < document->count; ++node) {
        if (document->kinds[node] == XML_VARIABLE || !document->contents[node])
            continue;
        char* replaced = nullptr;
        result = Substitute(document, node, variables, count, replaced);
        if (replaced) {
            zor_free(document->contents[node]);
            document->contents[node] = replaced;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        zor_free(variables[i].name);
        zor_free(variables[i].value);
    }
    zor_free(variables);
    return result;
}

} // namespace ZorAgent
