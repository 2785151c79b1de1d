// The diagnostic package: a zip archive of the agent's files, an encrypted
// copy of its driver rules, driver state and logs, process and system
// information and crash dumps, built by one thread in the diag folder as
// {token}.tmp and renamed to {token}.zip when done. Also the start-up check
// that records a recent crash for later packages, and the sweep that removes
// packages nobody fetched.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <wx/stream.h>
#include <wx/string.h>

#include "rpc/base/Runnable.h"

class wxZipOutputStream;
class wxZipEntry;

namespace ZorAgent {

class CCreateDiagnosticThread : public ZorRpc::CRunnable {
public:
    // The parts of a package (the base part, the agent's files, always goes in).
    enum : unsigned {
        PART_DUMP = 0x01,
        PART_ZELK = 0x02,
        PART_LOGS = 0x04,
        PART_PCAP = 0x08,
        PART_PROC = 0x10,
        PART_SAPI = 0x20,
        PART_SYSI = 0x40,
        PART_DRVR = 0x80,
    };

    // sizeLimit: content larger than this is replaced by a text that says so.
    CCreateDiagnosticThread(unsigned parts, std::int64_t sizeLimit);
    ~CCreateDiagnosticThread() override;

    const char* GetName() override { return "CCreateDiagnosticThread"; }
    wxString GetToken() const { return m_token; }
    // Set once the package file is open: the token then names a package.
    bool IsInitialized() const { return m_initialized; }
    // After a failed start: 500 and the reason.
    int GetErrorStatus() const { return m_errorStatus; }
    wxString GetErrorText() const { return m_errorText; }

    // Adds the file under "Agent" (and the sub-folder, when given); a file
    // that is not there adds nothing and succeeds.
    bool AddFileToZip(const wxString& path, bool isText, const wxString& subFolder = wxString());
    // Adds what the stream gives under the entry name.
    bool AddStreamToZip(wxInputStream& stream, bool isText, const wxString& name,
                        const wxString& subFolder = wxString());

protected:
    void OnRun() override;
    void OnExit() override;

private:
    bool CreatePackageFile();
    bool AddParts();
    bool AddAgentFiles();
    bool AddRuleDocument();
    bool AddLogInspectionFiles();
    bool AddSnapshot();
    bool AddFileAs(const wxString& path, const wxString& name, bool isText, const wxString& subFolder);
    bool AddBytes(const std::string& bytes, bool isText, const wxString& name, const wxString& subFolder = wxString());
    // Adds the file as PKCS#7 enveloped data, under its name with ".p7".
    bool AddEncryptedFile(const wxString& path, const wxString& subFolder = wxString());
    bool AddDriverLogs();
    bool AddRunningProcesses();
    bool AddWindowsLogs();
    bool AddSystemReport();
    bool AddCrashDumps();
    bool AddDriverState();
    bool AddEntryContent(wxZipEntry* entry, wxInputStream& source, const wxString& localPath);
    wxZipEntry* NewEntry(const wxString& name, const wxString& subFolder, bool isText) const;

    std::atomic<bool> m_initialized{false};
    const unsigned m_parts;
    int m_errorStatus = 0;
    wxString m_errorText;
    const std::int64_t m_sizeLimit;
    const wxString m_token;
    const wxString m_outputFile;
    // The last entry's content was replaced by the "too large" text.
    bool m_lastEntryOmitted = false;
    std::unique_ptr<wxOutputStream> m_file;
    std::unique_ptr<wxZipOutputStream> m_zip;
};

// At start-up: records the newest crash dump of the last 24 hours in the
// crash record and, once the agent is activated, snapshots its configuration
// and reports the crash (3700).
void CheckForRecentCrash();

} // namespace ZorAgent
