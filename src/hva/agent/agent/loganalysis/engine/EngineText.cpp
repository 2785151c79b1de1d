/*
 * Provides text helpers for the readers. The one shared state is the decoder-name list: a tracked
 * array of copies kept in ascending strcmp order, so that NameIndex can binary-search it for both
 * AddName and NamePosition.
 */
#include "loganalysis/engine/EngineText.h"

#include <cstring>

#include "loganalysis/engine/EngineHost.h"
#include "loganalysis/engine/shim/zorstdc.h"

namespace ZorAgent {

namespace {

constexpr int SPLIT_MAX_PARTS = 8;

char** g_names = nullptr;
int g_nameCount = 0;

char* CopyPart(const char* begin, size_t length)
{
    auto* part = static_cast<char*>(zor_malloc(length + 1));
    if (part) {
        memcpy(part, begin, length);
        part[length] = '\0';
    }
    return part;
}

// The index at which the name is, or would be inserted.
int NameIndex(const char* name, bool& found)
{
    // When the name is absent, the loop ends with low at the first entry that sorts after it,
    // which is where it belongs.
    int low = 0;
    int high = g_nameCount;
    while (low < high) {
        const int middle = (low + high) / 2;
        const int order = strcmp(g_names[middle], name);
        if (order == 0) {
            found = true;
            return middle;
        }
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    found = false;
    return low;
}

} // namespace

void FreeTextList(char** list)
{
    if (!list)
        return;
    for (char** text = list; *text; ++text)
        zor_free(*text);
    zor_free(list);
}

char** SplitText(const char* text)
{
    if (!text)
        return nullptr;
    auto* parts = static_cast<char**>(zor_calloc(SPLIT_MAX_PARTS + 1, sizeof(char*)));
    if (!parts)
        return nullptr;
    for (int count = 0;; ++count) {
        // Only the first seven parts stop at a comma; the eighth takes the rest. Example: "a,b,c"
        // gives "a", "b", "c" and a null, and "" gives one empty part.
        const char* comma = count < SPLIT_MAX_PARTS - 1 ? strchr(text, ',') : nullptr;
        const size_t length = comma ? static_cast<size_t>(comma - text) : strlen(text);
        parts[count] = CopyPart(text, length);
        if (!parts[count]) {
            FreeTextList(parts);
            return nullptr;
        }
        if (!comma)
            return parts;
        text = comma + 1;
    }
}

int AddName(const char* name)
{
    bool found = false;
    const int index = NameIndex(name, found);
    if (found)
        return 1;
    // The array grows by one slot per new name. If growing fails, the old array and count stay as
    // they were.
    auto* grown = static_cast<char**>(zor_realloc(g_names, sizeof(char*) * (g_nameCount + 1)));
    if (grown)
        g_names = grown;
    char* copy = grown ? zor_strdup(name) : nullptr;
    if (!copy) {
        EngineError("%s(1102): Not enough Memory. Exiting.", "__FILE__");
        return 0;
    }
    // Moves the names from the index up by one slot to open the sorted position.
    memmove(&g_names[index + 1], &g_names[index], sizeof(char*) * (g_nameCount - index));
    g_names[index] = copy;
    ++g_nameCount;
    return 1;
}

int NamePosition(const char* name)
{
    bool found = false;
    const int index = NameIndex(name, found);
    // The result is 1-based so that 0 can mean absent.
    return found ? index + 1 : 0;
}

void ResetNameList()
{
    // The pointers are dropped without freeing; the tracked allocator owns that memory.
    g_names = nullptr;
    g_nameCount = 0;
}

const char* StartsWith(const char* text, const char* prefix)
{
    const size_t length = strlen(prefix);
    // The text must be strictly longer than the prefix: "abc" with prefix "abc" gives null, while
    // "abcd" gives the "d".
    if (length < strlen(text) && strncmp(text, prefix, length) == 0)
        return text + length;
    return nullptr;
}

void PutTwoDigits(char* target, int value)
{
    // Only the last two decimal digits are written, so 123 writes "23".
    target[0] = static_cast<char>('0' + value / 10 % 10);
    target[1] = static_cast<char>('0' + value % 10);
}

int AppendTextField(char*& field, const char* text, size_t limit, const char* name)
{
    const size_t used = field ? strlen(field) : 0;
    const size_t length = strlen(text);
    // A total equal to the limit is accepted, and a null field counts as empty.
    if (used + length > limit) {
        EngineError("%s(1104): Maximum string size reached for: %s.", ENGINE_TAG, name);
        return 0;
    }
    auto* grown = static_cast<char*>(zor_realloc(field, used + length + 1));
    if (!grown)
        EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    // Copies the terminator too.
    memcpy(grown + used, text, length + 1);
    field = grown;
    return 1;
}

} // namespace ZorAgent
