/*
 * Carries out the shell's copy and delete, folder creation, renames and delayed deletions on the
 * Linux paths that MapWindowsPath gives for Windows path texts. SHFileOperationW splits the
 * double-NUL lists, expands wildcard sources in MapSources and hands the mapped paths to Copy or
 * Delete, which work through CopyTree and RemoveTree. Entries are inspected with lstat, so a link
 * is copied or removed as a link rather than followed.
 */
#include "platform/ShellFileOperations.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/FindFile.h"
#include "platform/LastError.h"
#include "platform/NetworkConfiguration.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"

namespace ZorPlatform {

namespace {

constexpr mode_t FOLDER_MODE = 0755;

std::vector<std::u16string> SplitDoubleNulList(const char16_t* list)
{
    std::vector<std::u16string> entries;
    if (list == nullptr)
        return entries;
    // Each entry ends at its NUL and the list at an empty entry: u"a\0b\0\0" gives a and b; a null
    // list gives none.
    for (const char16_t* entry = list; *entry != u'\0'; entry += Utf16Length(entry) + 1)
        entries.emplace_back(entry);
    return entries;
}

DWORD MapAll(const std::vector<std::u16string>& windowsPaths, std::vector<std::string>& linuxPaths)
{
    for (const std::u16string& windowsPath : windowsPaths) {
        std::string linuxPath;
        // Stops at the first path that does not map; earlier paths stay appended.
        if (const DWORD mapped = MapWindowsPath(windowsPath, linuxPath); mapped != ERROR_SUCCESS)
            return mapped;
        linuxPaths.push_back(linuxPath);
    }
    return ERROR_SUCCESS;
}

// The sources' paths; a source whose last part holds "*" or "?" (which no
// mapped path may hold) gives the entries of its folder that the part matches.
DWORD MapSources(const std::vector<std::u16string>& windowsPaths, std::vector<std::string>& linuxPaths)
{
    for (const std::u16string& windowsPath : windowsPaths) {
        const size_t separator = windowsPath.find_last_of(u"\\/");
        const std::string name = Utf16ToUtf8(windowsPath.substr(separator == std::u16string::npos ? 0 : separator + 1));
        // A source with no separator is mapped whole, even with wildcards in it.
        if (separator == std::u16string::npos || !HasWildcards(name)) {
            if (const DWORD mapped = MapAll({windowsPath}, linuxPaths); mapped != ERROR_SUCCESS)
                return mapped;
            continue;
        }
        std::string folder;
        std::vector<std::string> names;
        // C:\dir\*.txt maps the folder C:\dir and keeps the names in it that *.txt matches, each
        // joined back to the mapped folder.
        if (const DWORD mapped = MapWindowsPath(windowsPath.substr(0, separator), folder); mapped != ERROR_SUCCESS)
            return mapped;
        if (const DWORD found = FindMatchingNames(folder, name, names); found != ERROR_SUCCESS)
            return found;
        for (const std::string& match : names)
            linuxPaths.push_back(folder + "/" + match);
    }
    return ERROR_SUCCESS;
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ParentOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    // "/a/b" gives "/a"; "/a" and a name without a slash give "/", which is its own parent and
    // ends CreateFolders' climb.
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool IsRealFolder(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// mkdir -p without following a link: a link or file on the way fails.
int CreateFolders(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode) ? EEXIST : ENOTDIR;
    const std::string parent = ParentOf(path);
    if (parent != path && !IsRealFolder(parent)) {
        const int error = CreateFolders(parent);
        if (error != 0 && error != EEXIST)
            return error;
    }
    return ::mkdir(path.c_str(), FOLDER_MODE) == 0 ? 0 : errno;
}

// Removes the entry in the folder, a folder with all it holds; a link is
// removed, never followed.
int RemoveTreeAt(int folder, const char* name)
{
    // unlinkat without AT_REMOVEDIR removes files and links; for a folder Linux gives EISDIR, the
    // one error that leads into the folder.
    if (::unlinkat(folder, name, 0) == 0)
        return 0;
    if (errno != EISDIR)
        return errno;
    // O_NOFOLLOW makes this fail on a link put in place since the unlink, instead of entering what
    // it leads to.
    const int descriptor = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    DIR* entries = ::fdopendir(descriptor);
    if (entries == nullptr) {
        const int error = errno;
        ::close(descriptor);
        return error;
    }
    // What can go goes, so that a retry finds less in its way.
    int error = 0;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string child = entry->d_name;
        const int removed = child == "." || child == ".." ? 0 : RemoveTreeAt(descriptor, entry->d_name);
        // The first failure is the one reported, but later children are still tried.
        if (error == 0)
            error = removed;
    }
    ::closedir(entries);
    // The folder itself goes only when all its entries did.
    if (error == 0 && ::unlinkat(folder, name, AT_REMOVEDIR) != 0)
        error = errno;
    return error;
}

int RemoveTree(const std::string& path)
{
    return RemoveTreeAt(AT_FDCWD, path.c_str());
}

// Makes room for a copied entry: a file or link there goes, a folder stays
// for a copied folder and refuses a copied file.
int ClearTarget(const std::string& target, bool forFolder)
{
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0)
        return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(status.st_mode))
        return forFolder ? 0 : EISDIR;
    // A link here is removed, so the copy never writes through it.
    return ::unlink(target.c_str()) == 0 ? 0 : errno;
}

int CopyLink(const std::string& source, const std::string& target)
{
    std::string destination(PATH_MAX, '\0');
    // readlink neither adds a NUL nor reports truncation; the text is cut to the returned length.
    const ssize_t length = ::readlink(source.c_str(), destination.data(), destination.size());
    if (length < 0)
        return errno;
    destination.resize(static_cast<size_t>(length));
    if (const int error = ClearTarget(target, false))
        return error;
    // The link's own text is copied, so a relative link stays relative to its new place.
    return ::symlink(destination.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// The file written whole beside its target and renamed over it.
int CopyRegularFile(const std::string& source, const std::string& target, mode_t mode)
{
    const int input = OpenRegularFileNoLinks(source);
    if (input < 0)
        return errno;
    std::string bytes;
    const bool read = ReadToEnd(input, bytes);
    int error = read ? 0 : errno;
    ::close(input);
    if (error != 0)
        return error;
    if ((error = ClearTarget(target, false)) != 0)
        return error;
    // Staged in the target's own folder so the rename stays on one file system and puts the file
    // in place in one step.
    std::string staged = ParentOf(target) + "/.copy-XXXXXX";
    const int output = ::mkstemp(staged.data());
    if (output < 0)
        return errno;
    // Permission bits are kept but set-user and set-group ids are dropped: a source mode of 04755
    // gives 0755.
    if (::fchmod(output, mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) != 0 || !WriteAll(output, bytes))
        error = errno;
    if (::close(output) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(staged.c_str(), target.c_str()) != 0)
        error = errno;
    // On failure the staged file is removed; the target, already cleared, stays absent.
    if (error != 0)
        ::unlink(staged.c_str());
    return error;
}

int CopyTree(const std::string& source, const std::string& target)
{
    struct stat status {};
    if (::lstat(source.c_str(), &status) != 0)
        return errno;
    if (S_ISLNK(status.st_mode))
        return CopyLink(source, target);
    if (S_ISREG(status.st_mode))
        return CopyRegularFile(source, target, status.st_mode);
    // EINVAL is reported by FileError as ERROR_ACCESS_DENIED.
    if (!S_ISDIR(status.st_mode))
        return EINVAL;  // no device or FIFO is ever opened
    if (const int error = ClearTarget(target, true))
        return error;
    // An existing folder is merged into; a new one gets FOLDER_MODE, not the source's mode.
    if (!IsRealFolder(target) && ::mkdir(target.c_str(), FOLDER_MODE) != 0)
        return errno;
    DIR* entries = ::opendir(source.c_str());
    if (entries == nullptr)
        return errno;
    int error = 0;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string child = entry->d_name;
        // Copying stops at the first failing entry; entries copied before it stay.
        if (child != "." && child != ".." && error == 0)
            error = CopyTree(source + "/" + child, target + "/" + child);
    }
    ::closedir(entries);
    return error;
}

bool Exists(const std::string& path)
{
    struct stat status {};
    // lstat, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &status) == 0;
}

DWORD FileError(int error)
{
    return error == EINVAL ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(error);
}

DWORD Copy(const std::vector<std::string>& sources, const std::u16string& destinationText,
           const std::string& destination)
{
    const bool intoFolder = sources.size() > 1 || IsRealFolder(destination) ||
                            (!destinationText.empty() && destinationText.back() == u'\\');
    const std::string folder = intoFolder ? destination : ParentOf(destination);
    // Every source is checked before anything is created, so a missing source leaves the
    // destination untouched.
    if (!std::all_of(sources.begin(), sources.end(), Exists))
        return ERROR_FILE_NOT_FOUND;
    // ENOTDIR here means a file or link stands where a folder is needed.
    if (const int error = CreateFolders(folder); error != 0 && error != EEXIST)
        return FileError(error);
    for (const std::string& source : sources) {
        const std::string target = intoFolder ? folder + "/" + BaseName(source) : destination;
        if (const int error = CopyTree(source, target))
            return FileError(error);
    }
    return ERROR_SUCCESS;
}

DWORD Delete(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        // Checked path by path, so paths before a missing one are already gone.
        if (!Exists(path))
            return ERROR_FILE_NOT_FOUND;
        if (const int error = RemoveTree(path))
            return FileError(error);
    }
    return ERROR_SUCCESS;
}

} // namespace

int SHFileOperationW(SHFILEOPSTRUCTW* operation)
{
    if (operation == nullptr)
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    operation->fAnyOperationsAborted = 0;
    std::vector<std::string> sources;
    const std::vector<std::u16string> sourceTexts = SplitDoubleNulList(operation->pFrom);
    if (sourceTexts.empty())
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    // Sources are mapped before the function is checked, so an unmappable source is reported even
    // for an unknown function.
    if (const DWORD mapped = MapSources(sourceTexts, sources); mapped != ERROR_SUCCESS)
        return static_cast<int>(mapped);
    if (operation->wFunc == FO_DELETE)
        return static_cast<int>(Delete(sources));
    if (operation->wFunc != FO_COPY)
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    const std::vector<std::u16string> destinationTexts = SplitDoubleNulList(operation->pTo);
    std::vector<std::string> destinations;
    // Copy takes exactly one destination; an empty or longer list is rejected.
    if (destinationTexts.size() != 1)
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    if (const DWORD mapped = MapAll(destinationTexts, destinations); mapped != ERROR_SUCCESS)
        return static_cast<int>(mapped);
    return static_cast<int>(Copy(sources, destinationTexts.front(), destinations.front()));
}

int ShellFileOperation(UINT function, const std::vector<std::u16string>& from, const std::u16string& to, WORD flags)
{
    std::u16string fromList;
    for (const std::u16string& path : from)
        fromList += path + u'\0';
    fromList += u'\0';
    const std::u16string toList = to + u'\0';
    SHFILEOPSTRUCTW operation {};
    operation.wFunc = function;
    operation.pFrom = fromList.c_str();
    operation.pTo = function == FO_DELETE ? nullptr : toList.c_str();
    operation.fFlags = flags;
    return SHFileOperationW(&operation);
}

int SHCreateDirectoryExW(void*, const char16_t* path, const void*)
{
    std::string folder;
    if (path == nullptr)
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    if (const DWORD mapped = MapWindowsPath(path, folder); mapped != ERROR_SUCCESS)
        return static_cast<int>(mapped);
    const int error = CreateFolders(folder);
    // Only a folder already there gives ERROR_ALREADY_EXISTS; a file at the path gives ENOTDIR's
    // code.
    return static_cast<int>(error == EEXIST ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(error));
}

DWORD CreatePrivateFolder(const std::u16string& parent, const std::u16string& prefix, std::u16string& folder)
{
    std::string pattern;
    // mkdtemp needs the path to end in six X's, which it replaces, and creates the folder with
    // mode 0700.
    if (const DWORD mapped = MapWindowsPath(parent + u"\\" + prefix + u"XXXXXX", pattern))
        return mapped;
    if (::mkdtemp(pattern.data()) == nullptr)
        return Win32ErrorFromErrno(errno);
    return WindowsPathOf(pattern, folder);
}

namespace {

// MoveFileEx's rename within one drive, which replaces the target in one step
// when the flags ask for it.
DWORD RenameFile(const char16_t* existingName, const char16_t* newName, DWORD flags)
{
    std::string source;
    std::string target;
    DWORD error = MapWindowsPath(existingName, source);
    if (error == ERROR_SUCCESS)
        error = MapWindowsPath(newName, target);
    if (error != ERROR_SUCCESS)
        return error;
    // Without the flag an existing target refuses the rename; rename itself would replace it.
    if (!(flags & MOVEFILE_REPLACE_EXISTING) && ::access(target.c_str(), F_OK) == 0)
        return ERROR_ALREADY_EXISTS;
    // rename replaces an existing target in one step; across file systems it fails with EXDEV,
    // mapped by Win32ErrorFromErrno.
    if (std::rename(source.c_str(), target.c_str()) != 0)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

} // namespace

BOOL MoveFileExW(const char16_t* existingName, const char16_t* newName, DWORD flags)
{
    std::string path;
    DWORD error = ERROR_INVALID_PARAMETER;
    // The delayed form needs exactly MOVEFILE_DELAY_UNTIL_REBOOT and no new name; the rename form
    // takes no flag but MOVEFILE_REPLACE_EXISTING.
    if (existingName != nullptr && newName == nullptr && flags == MOVEFILE_DELAY_UNTIL_REBOOT) {
        if ((error = MapWindowsPath(existingName, path)) == ERROR_SUCCESS)
            error = DeleteFileAtReboot(path);
    } else if (existingName != nullptr && newName != nullptr && (flags & ~MOVEFILE_REPLACE_EXISTING) == 0) {
        error = RenameFile(existingName, newName, flags);
    }
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

BOOL DeleteFileW(const char16_t* path)
{
    std::string file;
    DWORD error = MapWindowsPath(path, file);
    // unlink removes a link itself and fails on a folder.
    if (error == ERROR_SUCCESS && ::unlink(file.c_str()) != 0)
        error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

int SimulateRestart()
{
    std::vector<std::string> ledger;
    // The ledger is taken out and left empty within one state change; the deletions run after it.
    const int error = ChangeNetConfigState([&](CNetConfigState& state) { ledger.swap(state.rebootDeletes); });
    if (error != 0)
        return error;
    for (const std::string& path : ledger) {
        // Linux unlink gives EISDIR for a folder, which rmdir then removes only when empty; other
        // failures are dropped.
        if (::unlink(path.c_str()) != 0 && errno == EISDIR)
            ::rmdir(path.c_str());
    }
    return 0;
}

} // namespace ZorPlatform
