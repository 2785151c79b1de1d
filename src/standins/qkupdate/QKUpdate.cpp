// The antivirus product's update library ("QKUpdate.dll"), as far as the
// add-on's deployment agents use it: version records and their texts,
// properties, update contexts, the duplication that publishes the client
// package's items into the download folder, and the last error of a context.
// Its other entries exist so that loaders find them, and do nothing. Builds
// without "QKuClearCacheEx" (QKU_WITHOUT_CLEAR_CACHE_EX) and without
// "QKuUnpublished" (QKU_WITHOUT_UNPUBLISHED) test the loader's checks.
//
// The duplication copies the files of the source folder (a Windows path text,
// mapped into the sandbox) into "<target folder>\<class>_<type>"; it answers
// QKU_UP_TO_DATE when every file there is the same already. Calls are recorded
// as lines of $HVA_PLATFORM_ROOT/standins/qkupdate/calls. Knobs, lines of
// .../qkupdate/knobs:
//   refuse-property=<name>  QKuSetProperty answers false for it
//   fail-item=<class>       the duplication of items of that class fails
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "platform/Environment.h"
#include "platform/ServiceRecord.h"
#include "platform/TextFiles.h"
#include "platform/UpdateLibrary.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"

using namespace ZorPlatform;

// Exports each entry with C linkage and default visibility, so a loader finds it by its plain name
// even when the build hides other symbols.
#define QKU_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The library's own version.
constexpr DWORD LIBRARY_VERSION = (3u << 16) | 0u;
// With LIBRARY_VERSION holding major 3 in its high 16 bits and minor 0 in its low ones,
// QKuMakeVersionBuildString(LIBRARY_VERSION, LIBRARY_BUILD, ...) gives "3.0.1234".
constexpr DWORD LIBRARY_BUILD = 1234;
// Duplication results of this stand-in.
constexpr DWORD QKU_BAD_PARAMETER = 1;
constexpr DWORD QKU_SOURCE_NOT_FOUND = 2;
// Any result other than QKU_DUPLICATED and QKU_UP_TO_DATE stops QKuDuplicateEx at that item and is
// passed back to its caller as it stands.
constexpr DWORD QKU_ITEM_FAILED = 12;
constexpr DWORD QKU_COPY_FAILED = 13;
constexpr DWORD QKU_CANCELLED = 14;

// The state behind the handle that QKuCreateContext gives out. Fail stores the last error's code
// and text here, and QKuGetLastError copies them out. It stays zero and empty until a failure, and
// a later success does not reset it.
struct CContext {
    DWORD error = 0;
    std::string text;
};

std::string StateFile(const char* name)
{
    return PlatformPath(std::string("standins/qkupdate/") + name);
}

// Creates both folders on every call, since mkdir's error for an existing folder is ignored. A
// calls file that cannot be opened loses the line without any report.
void Record(const std::string& line)
{
    ::mkdir(PlatformPath("standins").c_str(), 0755);
    ::mkdir(PlatformPath("standins/qkupdate").c_str(), 0755);
    if (FILE* calls = std::fopen(StateFile("calls").c_str(), "a")) {
        std::fprintf(calls, "%s\n", line.c_str());
        std::fclose(calls);
    }
}

// Reads the knobs file again on every call, so editing it changes behaviour between calls. A
// missing or unreadable file means no knob is set. The value must match exactly: "fail-item=1"
// matches the class text "1" but not "01".
bool HasKnob(const std::string& name, const std::string& value)
{
    std::string text;
    if (ReadTextFile(StateFile("knobs"), text) != 0)
        return false;
    const CRecordLines knobs = ParseRecordLines(text);
    const auto found = knobs.equal_range(name);
    for (auto knob = found.first; knob != found.second; ++knob) {
        if (knob->second == value)
            return true;
    }
    return false;
}

// memcpy reads a field at any byte offset of the raw record, aligned or not, without breaking
// aliasing rules.
template <typename Value>
Value FieldAt(const BYTE* record, std::size_t offset)
{
    Value value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// Stores the error only when there is a context and returns it unchanged, so a caller can write
// "return Fail(...)" whether or not it has a context.
DWORD Fail(CContext* context, DWORD error, const std::string& text)
{
    if (context) {
        context->error = error;
        context->text = text;
    }
    return error;
}

// Compares whole contents. A published file that is missing cannot be read, so it counts as
// different and gets copied.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::string first, second;
    return ReadTextFile(a.string(), first) == 0 && ReadTextFile(b.string(), second) == 0 && first == second;
}

// Copies the folder's files; false when one cannot be copied. upToDate stays
// true while every file was there the same already.
bool PublishFolder(const std::filesystem::path& source, const std::filesystem::path& target, QKuProgress progress,
                   bool& upToDate, bool& cancelled)
{
    std::error_code error;
    DWORD done = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source, error)) {
        const std::filesystem::path published = target / std::filesystem::relative(entry.path(), source);
        if (entry.is_directory()) {
            std::filesystem::create_directories(published, error);
            continue;
        }
        // A file that is already the same leaves upToDate alone and does not count toward
        // progress.
        if (SameFile(entry.path(), published))
            continue;
        upToDate = false;
        std::filesystem::create_directories(published.parent_path(), error);
        if (!std::filesystem::copy_file(entry.path(), published, std::filesystem::copy_options::overwrite_existing, error))
            return false;
        // done counts only the files actually copied, so the third copy reports 3. Any answer from
        // the callback other than 1 cancels, and the files copied so far stay in the target.
        if (progress && progress(1, ++done, 0, nullptr) != 1) {
            cancelled = true;
            return false;
        }
    }
    return !error;
}

// The item's target record holds, as its first field, a pointer to the Windows target folder text.
// Files are published into "<mapped target>/<class>_<type>"; for example, class 1 and type 190 go
// to ".../1_190".
DWORD DuplicateItem(const BYTE* item, const std::filesystem::path& source, QKuProgress progress, CContext* context)
{
    const DWORD itemClass = FieldAt<DWORD>(item, QKU_ITEM_CLASS_OFFSET);
    const DWORD itemType = FieldAt<DWORD>(item, QKU_ITEM_TYPE_OFFSET);
    const BYTE* targetRecord = FieldAt<const BYTE*>(item, QKU_ITEM_TARGET_OFFSET);
    const char* targetFolder = targetRecord ? FieldAt<const char*>(targetRecord, 0) : nullptr;
    std::string target;
    if (!targetFolder || MapWindowsPath(Utf8ToUtf16(targetFolder), target) != ERROR_SUCCESS)
        return Fail(context, QKU_BAD_PARAMETER, "The target folder is not valid.");
    // The call is recorded before the fail-item knob is checked, so a failed item still leaves its
    // line.
    Record("duplicate class=" + std::to_string(itemClass) + " type=" + std::to_string(itemType) +
           " language=" + std::to_string(FieldAt<DWORD>(item, QKU_ITEM_LANGUAGE_OFFSET)) + " target=" + targetFolder);
    if (HasKnob("fail-item", std::to_string(itemClass)))
        return Fail(context, QKU_ITEM_FAILED, "Item " + std::to_string(itemClass) + " could not be duplicated.");
    bool upToDate = true;
    bool cancelled = false;
    const auto published = std::filesystem::path(target) / (std::to_string(itemClass) + "_" + std::to_string(itemType));
    if (!PublishFolder(source, published, progress, upToDate, cancelled))
        return cancelled ? Fail(context, QKU_CANCELLED, "The duplication was cancelled.")
                         : Fail(context, QKU_COPY_FAILED, "A file could not be copied.");
    return upToDate ? QKU_UP_TO_DATE : QKU_DUPLICATED;
}

} // namespace

// Accepts a null pointer and always returns 0.
QKU_EXPORT DWORD QKuGetVersion(QKU_VERSION* version)
{
    if (version)
        *version = QKU_VERSION{LIBRARY_VERSION, LIBRARY_BUILD, 0};
    return 0;
}

// A property is recorded before the refusal knob is checked, so refused properties appear in the
// calls file too. A null name or value is refused without a record.
QKU_EXPORT BOOL QKuSetProperty(const char* name, const char* value)
{
    if (!name || !value)
        return 0;
    Record(std::string("property ") + name + "=" + value);
    return HasKnob("refuse-property", name) ? 0 : 1;
}

// The reserved value is ignored. snprintf cuts the text to size - 1 characters and ends it with a
// zero; version 0x00050002 with build 77 gives "5.2.77".
QKU_EXPORT void QKuMakeVersionBuildString(DWORD version, DWORD build, DWORD reserved, char* buffer, DWORD size)
{
    if (buffer && size > 0)
        std::snprintf(buffer, size, "%u.%u.%u", version >> 16, version & 0xFFFF, build);
}

// At least "major.minor" is needed, and a missing build stays 0: "5.2" gives {5 << 16 | 2, 0, 0}.
// Each part is cut to 16 bits. Text with fewer than two numbers gives an all-zero version.
QKU_EXPORT QKU_VERSION QKuMakeVersionBuild(const char* text)
{
    unsigned major = 0, minor = 0, build = 0;
    if (!text || std::sscanf(text, "%u.%u.%u", &major, &minor, &build) < 2)
        return QKU_VERSION{};
    return QKU_VERSION{(major & 0xFFFF) << 16 | (minor & 0xFFFF), build, 0};
}

// Flags are ignored. The caller owns the context and must give it back through QKuReleaseContext.
QKU_EXPORT void* QKuCreateContext(DWORD flags)
{
    return new CContext;
}

QKU_EXPORT void QKuReleaseContext(void* context)
{
    delete static_cast<CContext*>(context);
}

// The source record's first field points to the Windows source folder text. items holds count
// records of QKU_ITEM_RECORD_SIZE bytes placed one after another. The result is QKU_DUPLICATED if
// any item copied a file, and QKU_UP_TO_DATE otherwise, including when count is 0. The first
// failing item ends the run, and items before it stay published.
QKU_EXPORT DWORD QKuDuplicateEx(BYTE* items, DWORD count, BYTE* source, DWORD reserved1, QKuProgress progress,
                                DWORD reserved2, void* context, DWORD reserved3)
{
    auto* state = static_cast<CContext*>(context);
    const char* sourceFolder = source ? FieldAt<const char*>(source, 0) : nullptr;
    std::string folder;
    if (!items || !sourceFolder || MapWindowsPath(Utf8ToUtf16(sourceFolder), folder) != ERROR_SUCCESS)
        return Fail(state, QKU_BAD_PARAMETER, "The source folder is not valid.");
    if (!std::filesystem::is_directory(folder))
        return Fail(state, QKU_SOURCE_NOT_FOUND, std::string("The source folder ") + sourceFolder + " was not found.");
    DWORD result = QKU_UP_TO_DATE;
    for (DWORD index = 0; index < count; ++index) {
        const DWORD item = DuplicateItem(items + index * QKU_ITEM_RECORD_SIZE, folder, progress, state);
        if (item != QKU_DUPLICATED && item != QKU_UP_TO_DATE)
            return item;
        if (item == QKU_DUPLICATED)
            result = QKU_DUPLICATED;
    }
    return result;
}

// Zeroes the whole record first. The error code goes into its first bytes, and the text is cut so
// that the record's last byte keeps that zero as its end. Returns QKU_BAD_PARAMETER without a
// record or a context.
QKU_EXPORT DWORD QKuGetLastError(BYTE* errorRecord, void* context)
{
    const auto* state = static_cast<const CContext*>(context);
    if (!errorRecord || !state)
        return QKU_BAD_PARAMETER;
    std::memset(errorRecord, 0, QKU_ERROR_RECORD_SIZE);
    std::memcpy(errorRecord, &state->error, sizeof state->error);
    std::strncpy(reinterpret_cast<char*>(errorRecord) + QKU_ERROR_TEXT_OFFSET, state->text.c_str(),
                 QKU_ERROR_RECORD_SIZE - QKU_ERROR_TEXT_OFFSET - 1);
    return 0;
}

// The entries that no caller of ours uses: present, doing nothing.
#define QKU_UNUSED_ENTRY(name) \
    QKU_EXPORT DWORD name() { return 0; }
// Each stub takes no parameters and returns 0.
QKU_UNUSED_ENTRY(QKuUpdate)
QKU_UNUSED_ENTRY(QKuDuplicate)
QKU_UNUSED_ENTRY(QKuRollback)
QKU_UNUSED_ENTRY(QKuIsRollbackable)
QKU_UNUSED_ENTRY(QKuGetErrorString)
QKU_UNUSED_ENTRY(QKuGetConfig)
QKU_UNUSED_ENTRY(QKuSetConfig)
QKU_UNUSED_ENTRY(QKuGetRollbackInfo)
QKU_UNUSED_ENTRY(QKuGetServer)
QKU_UNUSED_ENTRY(QKuMakeVersionString)
QKU_UNUSED_ENTRY(QKuMakeVersion)
QKU_UNUSED_ENTRY(QKuClearCache)
QKU_UNUSED_ENTRY(QKuGetPatternVer)
QKU_UNUSED_ENTRY(QKuGetEngineVer)
QKU_UNUSED_ENTRY(QKuGetPatternVerEx)
QKU_UNUSED_ENTRY(QKuGetEngineVerEx)
QKU_UNUSED_ENTRY(CreateServerIni)
QKU_UNUSED_ENTRY(QKuGetPatchInfo)
QKU_UNUSED_ENTRY(SetImpersonateHandle)
QKU_UNUSED_ENTRY(QKuUpdateEx)
QKU_UNUSED_ENTRY(QKuGetRollbackInfoEx)
QKU_UNUSED_ENTRY(QKuRollbackEx)
QKU_UNUSED_ENTRY(QKuGetPatchInfoEx)
QKU_UNUSED_ENTRY(QKuSetPropertyEx)
QKU_UNUSED_ENTRY(QKuGetPropertyEx)
QKU_UNUSED_ENTRY(QKuAddTrusted)
QKU_UNUSED_ENTRY(QKuDelTrusted)
QKU_UNUSED_ENTRY(QKuEnumTrustedInfo)
QKU_UNUSED_ENTRY(QKuDmpTrusted)
#ifndef QKU_WITHOUT_CLEAR_CACHE_EX
QKU_UNUSED_ENTRY(QKuClearCacheEx)
#endif
QKU_UNUSED_ENTRY(QKuGetUpdateInfo)
QKU_UNUSED_ENTRY(QKuGetServerInfo)
QKU_UNUSED_ENTRY(QKuMakeKromletPtnVersion)
QKU_UNUSED_ENTRY(QKuMakeKromletPtnVersionString)
QKU_UNUSED_ENTRY(QKuReloadSetting)
QKU_UNUSED_ENTRY(QKuGetIncrementalInfo)
#ifndef QKU_WITHOUT_UNPUBLISHED
QKU_UNUSED_ENTRY(QKuUnpublished)
#endif
