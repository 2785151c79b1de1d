/*
 * Escapes text onto one line and back again. Escaping doubles every backslash, so UnescapeLineText
 * restores exactly what EscapeLineText wrote.
 */
#include "platform/LineEscapes.h"

namespace ZorPlatform {

std::string EscapeLineText(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\t': escaped += "\\t"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

std::string UnescapeLineText(const std::string& text)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        // Skips the backslash and maps the next character: t, n and r give their control
        // characters, and any other character, a second backslash included, stands for itself.
        const char c = text[++i];
        plain += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return plain;
}

} // namespace ZorPlatform
