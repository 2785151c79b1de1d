/*
 * Keeps two sets of event keys in hash tables, each mirrored by a file of one key a line that
 * FTSInit opens and loads before any check and that each newly recorded key is appended to. A key
 * is the decoder's name followed by the texts of chosen event fields, each after one blank, so
 * every field keeps its position even when empty. FtsCheck reports a key not seen before and
 * records it, first shortening an ids key that resembles recent ones. IgnoreCheck and IgnoreAdd
 * look up and record keys built from a rule's options. Until FTSInit has made the hashes, or after
 * ResetEventStores, checks find nothing and adds do nothing.
 */
#include "loganalysis/engine/EventStores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "loganalysis/engine/Decoders.h"
#include "loganalysis/engine/EngineEvent.h"
#include "loganalysis/engine/EngineHash.h"
#include "loganalysis/engine/EngineHost.h"
#include "loganalysis/engine/EngineList.h"
#include "loganalysis/engine/Rules.h"
#include "loganalysis/engine/shim/zorstdc.h"

namespace ZorAgent {

namespace {

// Buckets given to the first-time-seen hash at start; the ignore hash is not resized.
constexpr uint32_t FTS_HASH_SIZE = 2048;

// What the hashes store: only the presence of a key matters.
int g_present = 1;

EngineHash* g_ftsHash = nullptr;
// The newest ids keys, at most fts_list_size of them, which CollapseIdsKey compares a new key
// against.
EngineList* g_ftsList = nullptr;
FILE* g_ftsFile = nullptr;
// Taken from fts_min_size_for_str: the length an ids key is cut to once enough recent keys share a
// longer prefix with it.
int32_t g_ftsMinimumPrefix = 0;

EngineHash* g_ignoreHash = nullptr;
FILE* g_ignoreFile = nullptr;
// Distinct ignore keys, counted while loading and on each add; growth stops at
// IGNORE_STORE_MAX_KEYS.
int32_t g_ignoreCount = 0;
// Makes the full-store warning appear once, until ResetEventStores clears it.
bool g_ignoreFullReported = false;

// Owner-only, never through a link; a file left with a wider mode is narrowed.
FILE* OpenStore(const char* path)
{
    const int descriptor = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0)
        return nullptr;
    if (fchmod(descriptor, S_IRUSR | S_IWUSR) != 0) {
        close(descriptor);
        return nullptr;
    }
    // Opened for update so the same stream first reads the stored keys and then appends new ones.
    return zor_fdopen(descriptor, "r+");
}

void ReportIgnoreStoreFull()
{
    if (g_ignoreFullReported)
        return;
    g_ignoreFullReported = true;
    EngineError("%s: Ignore store holds %d keys: further keys are not recorded.", ENGINE_TAG, IGNORE_STORE_MAX_KEYS);
}

// Adds every line of the file to the hash: false when memory is short.
bool LoadKeys(FILE* file, EngineHash* hash, int32_t* count)
{
    // One byte more than the key size leaves room for the line end of the longest stored key, so
    // the line end is read and stripped with its key.
    char line[EVENT_KEY_SIZE + 1];
    while (fgets(line, sizeof line, file)) {
        line[strcspn(line, "\n")] = '\0';
        // Only the ignore store passes a count; at the cap loading stops without failing, so
        // FTSInit still succeeds and the remaining lines stay in the file unread.
        if (count && *count >= IGNORE_STORE_MAX_KEYS) {
            ReportIgnoreStoreFull();
            return true;
        }
        const int added = AddToEngineHash(hash, line, &g_present);
        if (added == HASH_NO_MEMORY)
            return false;
        // A line repeated in the file is taken once and counted only when the hash reports it
        // newly added.
        if (count && added == HASH_ADDED)
            ++*count;
    }
    return true;
}

// Opens a store and loads its keys: false after reporting.
bool OpenAndLoad(const char* path, EngineHash* hash, int32_t* count, FILE*& file)
{
    file = OpenStore(path);
    if (!file) {
        EngineError("%s(1103): Unable to open file '%s'.", ENGINE_TAG, path);
        return false;
    }
    if (!LoadKeys(file, hash, count)) {
        EngineError("%s(1291): Error adding nodes to list.", ENGINE_TAG);
        return false;
    }
    return true;
}

void AppendKey(FILE* file, const char* key)
{
    // An update stream that was read needs a positioning call before it is written, and seeking to
    // the end puts each key after the last line. A failed seek leaves the key in memory but not in
    // the file.
    if (fseek(file, 0, SEEK_END) == 0) {
        fprintf(file, "%s\n", key);
        // Flushed at once so the file holds the key even if the process ends without closing it.
        fflush(file);
    }
}

// Pairs an option bit with the event member whose text the key takes for it.
struct KeyField {
    uint32_t field;
    char* EngineEvent::*member;
};

constexpr KeyField FTS_KEY_FIELDS[] = {
    {FIELD_ID, &EngineEvent::id},           {FIELD_DST_USER, &EngineEvent::dstUser},
    {FIELD_SRC_USER, &EngineEvent::srcUser}, {FIELD_SRC_IP, &EngineEvent::srcIp},
    {FIELD_DST_IP, &EngineEvent::dstIp},     {FIELD_EXTRA_DATA, &EngineEvent::extraData},
    {FIELD_SYSTEM_NAME, &EngineEvent::systemName}, {FIELD_LOCATION, &EngineEvent::location},
};

// The order here is the order of texts in the key; unlike first-time-seen keys, ignore keys have
// no source user.
constexpr KeyField IGNORE_KEY_FIELDS[] = {
    {FIELD_ID, &EngineEvent::id},         {FIELD_DST_USER, &EngineEvent::dstUser},
    {FIELD_SRC_IP, &EngineEvent::srcIp},  {FIELD_DST_IP, &EngineEvent::dstIp},
    {FIELD_EXTRA_DATA, &EngineEvent::extraData}, {FIELD_SYSTEM_NAME, &EngineEvent::systemName},
    {FIELD_LOCATION, &EngineEvent::location},
};

// The decoder's name, then the texts of the key's fields, joined by single
// blanks; a field is empty unless chosen and present. Cut to the size.
template <size_t N>
void JoinKey(const EngineEvent* event, uint32_t fields, const KeyField (&parts)[N], char* key, size_t size)
{
    const char* name = event->decoder && event->decoder->name ? event->decoder->name : "";
    size_t used = static_cast<size_t>(snprintf(key, size, "%s", (fields & FIELD_NAME) ? name : ""));
    for (const KeyField& part : parts) {
        // snprintf returns the length it would have written, so used can pass the size; once the
        // buffer is full the remaining fields are skipped rather than written at an offset past
        // its end.
        if (used >= size - 1)
            return;
        const char* text = (fields & part.field) ? event->*part.member : nullptr;
        used += static_cast<size_t>(snprintf(key + used, size - used, " %s", text ? text : ""));
    }
}

size_t CommonPrefix(const char* a, const char* b)
{
    size_t length = 0;
    while (a[length] && a[length] == b[length])
        ++length;
    return length;
}

// Among the newest keys, three that share a long prefix with this one make it
// that prefix: ids keys that vary only at their end stop counting as new.
void CollapseIdsKey(char (&key)[EVENT_KEY_SIZE])
{
    int similar = 0;
    // Walks from the newest key back; the list is bounded, so at most fts_list_size keys are
    // compared.
    for (EngineListNode* node = g_ftsList->last; node; node = node->previous) {
        // The shared prefix must be strictly longer than the minimum, and the third such key cuts
        // this one: with a minimum of 10, "ids-alert-42" after three keys beginning "ids-alert-4"
        // becomes "ids-alert-".
        if (CommonPrefix(static_cast<const char*>(node->data), key) > static_cast<size_t>(g_ftsMinimumPrefix) &&
            ++similar > 2) {
            key[g_ftsMinimumPrefix] = '\0';
            break;
        }
    }
    // The key is remembered as cut, so later keys compare against the short form; a failed copy or
    // add only leaves it out of the list.
    if (char* copy = zor_strdup(key)) {
        if (!AddToEngineList(g_ftsList, copy))
            zor_free(copy);
    }
}

} // namespace

void BuildFtsKey(const EngineEvent* event, char (&key)[EVENT_KEY_SIZE])
{
    // The decoder's name always leads a first-time-seen key; its ftsFields choose the rest.
    const uint32_t fields = (event->decoder ? event->decoder->ftsFields : 0) | FIELD_NAME;
    JoinKey(event, fields, FTS_KEY_FIELDS, key, sizeof key);
}

void BuildIgnoreKey(const EngineEvent* event, uint32_t fields, char (&key)[EVENT_KEY_SIZE])
{
    // The stored line, key and line end, stays within the longest key.
    JoinKey(event, fields, IGNORE_KEY_FIELDS, key, sizeof key - 1);
}

int FTSInit()
{
    g_ftsList = CreateEngineList();
    g_ftsHash = CreateEngineHash();
    g_ignoreHash = CreateEngineHash();
    if (!g_ftsList || !g_ftsHash || !g_ignoreHash || !ResizeEngineHash(g_ftsHash, FTS_HASH_SIZE)) {
        EngineError("%s(1290): Unable to create a new list (zor_calloc).", ENGINE_TAG);
        return 0;
    }
    const int32_t listSize = GetInternalOption("analysis", "fts_list_size");
    g_ftsMinimumPrefix = GetInternalOption("analysis", "fts_min_size_for_str");
    // The list must hold at least two keys, and the prefix must be an index inside a key, since
    // CollapseIdsKey writes the terminator there.
    if (listSize <= 1 || g_ftsMinimumPrefix < 0 || g_ftsMinimumPrefix >= static_cast<int32_t>(EVENT_KEY_SIZE)) {
        EngineError("%s(1292): Error setting error size.", ENGINE_TAG);
        return 0;
    }
    g_ftsList->maxSize = listSize;
    // Given zor_free to match the zor_strdup copies CollapseIdsKey stores.
    g_ftsList->freeData = zor_free;

    // The first-time-seen store loads without a cap; only the ignore store is counted.
    if (!OpenAndLoad(g_EngineFtsQueuePath, g_ftsHash, nullptr, g_ftsFile) ||
        !OpenAndLoad(g_EngineIgnoreQueuePath, g_ignoreHash, &g_ignoreCount, g_ignoreFile))
        return 0;
    EngineVerbose("%s: FTSInit completed.", ENGINE_TAG);
    return 1;
}

int FtsCheck(EngineEvent* event)
{
    if (!g_ftsHash)
        return 0;
    char key[EVENT_KEY_SIZE];
    BuildFtsKey(event, key);
    // Looked up in full before any cutting, so a key seen before is never new.
    if (GetFromEngineHash(g_ftsHash, key))
        return 0;
    if (event->decoder->type == DECODER_IDS)
        CollapseIdsKey(key);
    // A cut key already stored makes the add fail and the event is not new: ids keys that differ
    // only past the prefix count once.
    if (AddToEngineHash(g_ftsHash, key, &g_present) != HASH_ADDED)
        return 0;
    AppendKey(g_ftsFile, key);
    return 1;
}

int IgnoreCheck(EngineEvent* event)
{
    const EngineRule* rule = event->matchedRule;
    if (!g_ignoreHash || !rule)
        return 0;
    // Extra data and system name follow the ignore options, as IgnoreAdd built them, so a key
    // recorded with those two fields is found whatever the check options say about them.
    const uint32_t fromIgnore = FIELD_EXTRA_DATA | FIELD_SYSTEM_NAME;
    char key[EVENT_KEY_SIZE];
    BuildIgnoreKey(event, (rule->checkOptions & ~fromIgnore) | (rule->ignoreOptions & fromIgnore), key);
    return GetFromEngineHash(g_ignoreHash, key) != nullptr;
}

void IgnoreAdd(EngineEvent* event)
{
    const EngineRule* rule = event->matchedRule;
    if (!g_ignoreHash || !rule)
        return;
    char key[EVENT_KEY_SIZE];
    BuildIgnoreKey(event, rule->ignoreOptions, key);
    if (GetFromEngineHash(g_ignoreHash, key))
        return;
    // At the cap the key is neither kept nor written, and the warning is given once.
    if (g_ignoreCount >= IGNORE_STORE_MAX_KEYS) {
        ReportIgnoreStoreFull();
        return;
    }
    if (AddToEngineHash(g_ignoreHash, key, &g_present) != HASH_ADDED)
        return;
    // Counted only for keys the hash newly took, as LoadKeys counts them.
    ++g_ignoreCount;
    AppendKey(g_ignoreFile, key);
}

void ResetEventStores()
{
    g_ftsHash = nullptr;
    g_ftsList = nullptr;
    g_ftsFile = nullptr;
    g_ftsMinimumPrefix = 0;
    g_ignoreHash = nullptr;
    g_ignoreFile = nullptr;
    g_ignoreCount = 0;
    // Cleared so a full ignore store is reported again after the stores are set up anew.
    g_ignoreFullReported = false;
}

} // namespace ZorAgent
