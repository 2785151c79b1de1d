// The engine's own small XML reader: a character-level parser that records
// every element and attribute as a node with its depth, the element query that
// every section, decoder and rule reader walks, and the substitution of
// variables ("<var name=...>") used by the decoder and rule readers.
//
// Texts are kept byte for byte: no entity or character reference is decoded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZorAgent {

// Node kinds.
constexpr char XML_ELEMENT = 'e';
constexpr char XML_ATTRIBUTE = 'f';
constexpr char XML_VARIABLE = '$';     // an element named "var" in any letter case

// Longest name, content, closing name, attribute name or value.
constexpr size_t XML_STRING_MAX = 2047;
constexpr size_t XML_ERROR_SIZE = 128;
// Longest variable name after a "$".
constexpr size_t XML_VARIABLE_NAME_MAX = 254;

// Parallel arrays, one entry per node in document order.
struct EngineXmlDocument {
    char** names;
    char** contents;           // element text or attribute value; null until known
    char* kinds;
    int32_t* depths;           // an attribute has the depth of its element
    int32_t* closed;           // attributes are created closed
    int32_t* lines;            // from 1
    uint32_t count;
    uint32_t capacity;
    char error[XML_ERROR_SIZE];
    int32_t errorLine;
};

// One entry of an element query.
struct EngineXmlElement {
    uint32_t node;
    char* name;
    char* content;             // null when the element has no text
    char** attributeNames;     // null-terminated
    char** attributeValues;    // null-terminated, parallel to the names
};

// Parses the file into the document: 0, -1 (error text and line in the
// document) or -2 when the file does not open.
int ReadXmlFile(const char* path, EngineXmlDocument* document);
// Parses bytes into the document: 0 or -1.
int ParseXmlText(const char* data, size_t size, EngineXmlDocument* document);
void FreeXmlDocument(EngineXmlDocument* document);

// A reader of a parsed file: its name, the document and the parse's result.
using XmlDocumentReader = int (*)(const char* name, EngineXmlDocument* document, int parsed);
// Reads the file, or parses the bytes, hands the document to the reader and
// frees it: the reader's result.
int ReadXmlFileWith(const char* path, XmlDocumentReader reader);
int ParseXmlTextWith(const char* name, const char* data, size_t size, XmlDocumentReader reader);

// With no element, every element at depth 0; with one, its child elements.
// A null-terminated list, or null when there is none (or no memory).
EngineXmlElement** GetXmlElements(const EngineXmlDocument* document, const EngineXmlElement* element);
void FreeXmlElements(EngineXmlElement** elements);

// Replaces "$name" in every element text and attribute value by the value of
// the variable of that name (letter case aside): 0, or -1 with the error in the
// document.
int ApplyXmlVariables(EngineXmlDocument* document);

} // namespace ZorAgent
