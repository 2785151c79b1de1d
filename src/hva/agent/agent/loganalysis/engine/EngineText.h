// Small text functions that the decoder and rule readers share: the comma
// splitter, the sorted list of decoder names, the prefix test, and the release
// of a null-terminated list of texts.
#pragma once

#include <cstddef>

namespace ZorAgent {

// Frees every text of a null-terminated list (from the tracked allocator) and
// the list; null is ignored.
void FreeTextList(char** list);

// Splits at commas into at most eight parts (later commas stay in the eighth):
// a new null-terminated array of new texts, or null for no text or no memory.
char** SplitText(const char* text);

// Inserts the name in ascending byte order unless present: 1, or 0 when out of
// memory.
int AddName(const char* name);
// The 1-based position of the name, or 0.
int NamePosition(const char* name);
// Forgets the list (its memory is the engine's, released by the reset).
void ResetNameList();

// The position after the prefix when the text is longer and begins with it.
const char* StartsWith(const char* text, const char* prefix);

// Writes a value from 0 to 99 as two digits (no terminator).
void PutTwoDigits(char* target, int value);

// Appends the text to a field that repeated elements build up: 1, or 0 (after
// reporting the element's name) when the whole would pass the limit. Short
// memory is fatal.
int AppendTextField(char*& field, const char* text, size_t limit, const char* name);

} // namespace ZorAgent
