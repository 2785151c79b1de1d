// The installer's verbose log: UTF-16LE text with a byte-order mark and CR LF
// line ends, each line written through at once. The installer holds the file
// exclusively until it closes it, so that a reader who refuses writers
// (OpenFileDenyWrite, Files.h) finds it in use while the installation runs.
#pragma once

#include <memory>
#include <string>

namespace ZorPlatform {

class CLockedFile;

class CInstallerLog {
public:
    CInstallerLog();
    ~CInstallerLog();
    CInstallerLog(const CInstallerLog&) = delete;
    CInstallerLog& operator=(const CInstallerLog&) = delete;

    // Creates the file or empties an existing one; false when it cannot be
    // written.
    bool Open(const std::string& path);
    // The lines go to the descriptor as records of the custom-action
    // server's pipe instead (CUSTOM_ACTION_LINE_RECORD).
    void OpenRecords(int descriptor);
    // A line as it is; nothing while no file is open.
    void Line(const std::string& text);
    // A line of the installer's own: "MSI (s) (<process>) [hh:mm:ss:mmm]: text".
    void Message(const std::string& text);
    void Close();

private:
    std::unique_ptr<CLockedFile> m_file;
    int m_records = -1;
};

// What the custom-action server writes to the installer through its pipe:
// records closed by a NUL, a line of the log ('L' and its UTF-8 text) or, at
// the end, the action's result ('R' and the number in decimal).
constexpr char CUSTOM_ACTION_LINE_RECORD = 'L';
constexpr char CUSTOM_ACTION_RESULT_RECORD = 'R';

// The local time as the log's banners show it: "yyyy/mm/dd  hh:mm:ss".
std::string LogBannerTime();

} // namespace ZorPlatform
