/*
 * Reads whole files into strings, reporting failures as errno values, and provides string helpers
 * that need no file: splitting at line feeds, strict decimal and hex-digit parsing, and LF to CR
 * LF translation. ReadFirstLine is the one helper that reads a file, through ReadTextFile.
 */
#include "platform/TextFiles.h"

#include <cerrno>
#include <fstream>
#include <sstream>

namespace ZorPlatform {

int ReadTextFile(const std::string& path, std::string& text)
{
    // Cleared so that a failure which sets no errno reports ENOENT or EIO rather than an older
    // value.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return errno ? errno : ENOENT;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad())
        return errno ? errno : EIO;
    text = content.str();
    return 0;
}

std::string ReadFirstLine(const std::string& path)
{
    std::string text;
    if (ReadTextFile(path, text) != 0)
        return std::string();
    // An empty file and an unreadable file both give an empty line.
    return text.substr(0, text.find('\n'));
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Stepping past the line feed lets a final "\n" end the loop without an extra empty line:
        // "a\n\nb\n" gives "a", "", "b".
        start = end + 1;
    }
    return lines;
}

bool ParseDecimal(const std::string& text, std::uint64_t& value)
{
    if (text.empty())
        return false;
    std::uint64_t parsed = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying, so the product never overflows: "18446744073709551615"
        // passes, and one more is refused.
        if (parsed > (UINT64_MAX - digit) / 10)
            return false;
        parsed = parsed * 10 + digit;
    }
    value = parsed;
    return true;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string WithCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

} // namespace ZorPlatform
