// Wide-string helpers of the add-on libraries (UTF-16; a null C string counts
// as "") and the printf-style formatter, which sizes its result to the text so
// nothing is ever cut.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace OS {

std::u16string MakeWString(const char16_t* text);
void AssignWString(std::u16string& target, const char16_t* text);
std::u16string ConcatWString(const std::u16string& head, const char16_t* tail);
void AppendWString(std::u16string& target, const char16_t* text);
// Appends the text of source up to its first NUL.
void AppendWString(std::u16string& target, const std::u16string& source);
// At most count characters from position; "" when position is past the end.
std::u16string SubString(const std::u16string& text, size_t position, size_t count);
// Replaces the first occurrence of what (not empty) by with; the index just
// after the inserted text, or -1 when what does not occur.
int ReplaceFirst(std::u16string& text, const char16_t* what, const char16_t* with);
// Remove the white space (iswspace) at the start or the end, in place.
void TrimLeft(std::u16string& text);
void TrimRight(std::u16string& text);

// Windows printf conventions (platform/WinPrintf.h), UTF-16 text arguments.
void Format(std::u16string& out, const char16_t* format, ...);
void FormatV(std::u16string& out, const char16_t* format, va_list args);

} // namespace OS
