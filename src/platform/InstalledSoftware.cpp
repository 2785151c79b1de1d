/*
 * Reads the dpkg status file into package records for the registry's view. ParseDpkgStatus walks
 * the text line by line and feeds each "Field: value" line to a CParagraph. The paragraph is
 * flushed at every blank line and at the end of the text, and only packages whose status ends in
 * "installed" are kept. CDpkgDatabase binds the parser to a directory: ReadInstalled reads its
 * status file, IsNative compares architectures, and FileListTime reads times under info/. A
 * mutex-guarded global holds the directory that the registry uses.
 */
#include "platform/InstalledSoftware.h"

#include <cerrno>
#include <mutex>

#include <sys/stat.h>

#include "platform/TextFiles.h"

namespace ZorPlatform {

namespace {

std::mutex g_directoryLock;
std::string g_directory = CDpkgDatabase::DEFAULT_DIRECTORY;

std::string Trimmed(const std::string& text)
{
    const char* blanks = " \t\r";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    // Leading and trailing blanks are cut: "  x y\t" becomes "x y", and a line of blanks becomes
    // empty.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The comparison ignores ASCII case, and both names must end together: "package" equals "Package",
// but "Packages" does not.
bool SameFieldName(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y + 32);
        if (x != y)
            return false;
    }
    return i == a.size() && !b[i];
}

// "<want> <flag> <state>": the state word.
bool IsInstalledState(const std::string& status)
{
    // "install ok installed" ends in "installed"; "deinstall ok config-files" does not, and a
    // status without blanks never counts.
    size_t last = status.find_last_of(" \t");
    return last != std::string::npos && status.substr(last + 1) == "installed";
}

// One paragraph's fields, as far as the view needs them.
struct CParagraph {
    CInstalledPackage package;
    std::string status;

    void Take(const std::string& field, const std::string& value)
    {
        if (SameFieldName(field, "Package"))
            package.name = value;
        else if (SameFieldName(field, "Status"))
            status = value;
        else if (SameFieldName(field, "Architecture"))
            package.architecture = value;
        else if (SameFieldName(field, "Version"))
            package.version = value;
        else if (SameFieldName(field, "Maintainer"))
            package.maintainer = value;
        else if (SameFieldName(field, "Installed-Size"))
            package.hasInstalledSize = ParseDecimal(value, package.installedSizeKiB);
    }

    void End(std::vector<CInstalledPackage>& packages)
    {
        // A paragraph without a Package field, or in another state, is dropped. Resetting the
        // paragraph means several blank lines in a row add nothing.
        if (!package.name.empty() && IsInstalledState(status))
            packages.push_back(package);
        *this = CParagraph();
    }
};

bool ModificationTime(const std::string& path, std::int64_t& time)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return false;
    time = status.st_mtime;
    return true;
}

} // namespace

std::vector<CInstalledPackage> ParseDpkgStatus(const std::string& text)
{
    std::vector<CInstalledPackage> packages;
    CParagraph paragraph;
    for (const std::string& line : SplitLines(text)) {
        // A line that trims to empty, such as a lone "\r" from a CRLF file, ends the paragraph.
        if (Trimmed(line).empty()) {
            paragraph.End(packages);
            continue;
        }
        if (line[0] == ' ' || line[0] == '\t')
            continue;  // the continuation of a field the view does not need
        // Lines without a colon are ignored. The value is trimmed but the field name is not.
        size_t colon = line.find(':');
        if (colon != std::string::npos)
            paragraph.Take(line.substr(0, colon), Trimmed(line.substr(colon + 1)));
    }
    // The last paragraph may have no blank line after it.
    paragraph.End(packages);
    return packages;
}

// The name is fixed at compile time, and any other processor stops the build.
std::string BuildArchitecture()
{
#if defined(__x86_64__)
    return "amd64";
#elif defined(__i386__)
    return "i386";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__arm__)
    return "armhf";
#else
#error "no dpkg architecture name for this processor"
#endif
}

CDpkgDatabase::CDpkgDatabase(std::string directory, std::string nativeArchitecture)
    : m_Directory(std::move(directory)), m_NativeArchitecture(std::move(nativeArchitecture))
{
}

DWORD CDpkgDatabase::ReadInstalled(std::vector<CInstalledPackage>& packages, std::int64_t& statusTime) const
{
    const std::string path = m_Directory + "/status";
    std::string text;
    int error = ReadTextFile(path, text);
    if (error != 0)
        return error == ENOENT ? ERROR_FILE_NOT_FOUND : error == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
    statusTime = 0;
    // When stat fails, statusTime stays 0 and the read still succeeds.
    ModificationTime(path, statusTime);
    packages = ParseDpkgStatus(text);
    return ERROR_SUCCESS;
}

bool CDpkgDatabase::IsNative(const CInstalledPackage& package) const
{
    // A package with no Architecture field counts as native.
    return package.architecture == m_NativeArchitecture || package.architecture == "all" ||
           package.architecture.empty();
}

bool CDpkgDatabase::FileListTime(const CInstalledPackage& package, std::int64_t& time) const
{
    // Packages that may be installed for several architectures at once keep
    // their list under the qualified name.
    const std::string info = m_Directory + "/info/";
    // The qualified list, such as "libc6:amd64.list", is tried before "libc6.list".
    return ModificationTime(info + package.name + ":" + package.architecture + ".list", time) ||
           ModificationTime(info + package.name + ".list", time);
}

void SetInstalledSoftwareDirectory(const std::string& directory)
{
    std::lock_guard<std::mutex> lock(g_directoryLock);
    g_directory = directory;
}

std::string InstalledSoftwareDirectory()
{
    std::lock_guard<std::mutex> lock(g_directoryLock);
    return g_directory;
}

} // namespace ZorPlatform
