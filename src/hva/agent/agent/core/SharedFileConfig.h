// The agent's settings file as the process-wide settings object: the log
// reader, integrity, listen and driver threads read it while the main thread
// starts them. wxFileConfig moves its current path on every read of a key
// with a path in it, so each call here runs under one lock.
#pragma once

#include <mutex>

#include <wx/fileconf.h>

namespace ZorAgent {

class CSharedFileConfig : public wxFileConfig {
public:
    using wxFileConfig::wxFileConfig;

    // Each call is whole; a walk of the groups or entries, or a move of the
    // current path, is not, and stays with the thread that owns the file
    // (the others make readers of their own).
    void SetPath(const wxString& path) override;
    const wxString& GetPath() const override;
    bool GetFirstGroup(wxString& name, long& index) const override;
    bool GetNextGroup(wxString& name, long& index) const override;
    bool GetFirstEntry(wxString& name, long& index) const override;
    bool GetNextEntry(wxString& name, long& index) const override;
    size_t GetNumberOfEntries(bool recursive = false) const override;
    size_t GetNumberOfGroups(bool recursive = false) const override;
    bool HasGroup(const wxString& name) const override;
    bool HasEntry(const wxString& name) const override;
    EntryType GetEntryType(const wxString& name) const override;
    bool Flush(bool currentOnly = false) override;
    bool RenameEntry(const wxString& oldName, const wxString& newName) override;
    bool RenameGroup(const wxString& oldName, const wxString& newName) override;
    bool DeleteEntry(const wxString& key, bool groupIfEmptyAlso = true) override;
    bool DeleteGroup(const wxString& key) override;
    bool DeleteAll() override;
    bool Save(wxOutputStream& stream, const wxMBConv& conversion = wxConvAuto()) override;

protected:
    // The reads and writes of the other types go through these.
    bool DoReadString(const wxString& key, wxString* value) const override;
    bool DoReadLong(const wxString& key, long* value) const override;
    bool DoReadBinary(const wxString& key, wxMemoryBuffer* value) const override;
    bool DoWriteString(const wxString& key, const wxString& value) override;
    bool DoWriteLong(const wxString& key, long value) override;
    bool DoWriteBinary(const wxString& key, const wxMemoryBuffer& value) override;

private:
    // Recursive: a read moves the path through SetPath, which locks too.
    mutable std::recursive_mutex m_lock;
};

} // namespace ZorAgent
