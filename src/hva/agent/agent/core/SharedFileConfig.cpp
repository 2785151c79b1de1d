/*
 * Wraps each overridden wxFileConfig call in one recursive mutex and then forwards it to the base
 * class, so each call runs whole with respect to other threads. Typed reads and writes from the
 * base reach the DoRead and DoWrite overrides. Those overrides can move the path through SetPath,
 * and SetPath takes the same lock again on the same thread. Other threads wait for the whole call,
 * including the base's return to the previous path.
 */
#include "core/SharedFileConfig.h"

namespace ZorAgent {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

} // namespace

void CSharedFileConfig::SetPath(const wxString& path)
{
    Guard guard(m_lock);
    wxFileConfig::SetPath(path);
}

// The returned reference points into the base's state and is still in use after the lock is
// released. Read it only on the thread that owns the path.
const wxString& CSharedFileConfig::GetPath() const
{
    Guard guard(m_lock);
    return wxFileConfig::GetPath();
}

// The index is the caller's cursor and is kept by the caller between calls. GetNextGroup continues
// from the value that this call stores.
bool CSharedFileConfig::GetFirstGroup(wxString& name, long& index) const
{
    Guard guard(m_lock);
    return wxFileConfig::GetFirstGroup(name, index);
}

bool CSharedFileConfig::GetNextGroup(wxString& name, long& index) const
{
    Guard guard(m_lock);
    return wxFileConfig::GetNextGroup(name, index);
}

bool CSharedFileConfig::GetFirstEntry(wxString& name, long& index) const
{
    Guard guard(m_lock);
    return wxFileConfig::GetFirstEntry(name, index);
}

bool CSharedFileConfig::GetNextEntry(wxString& name, long& index) const
{
    Guard guard(m_lock);
    return wxFileConfig::GetNextEntry(name, index);
}

size_t CSharedFileConfig::GetNumberOfEntries(bool recursive) const
{
    Guard guard(m_lock);
    return wxFileConfig::GetNumberOfEntries(recursive);
}

size_t CSharedFileConfig::GetNumberOfGroups(bool recursive) const
{
    Guard guard(m_lock);
    return wxFileConfig::GetNumberOfGroups(recursive);
}

bool CSharedFileConfig::HasGroup(const wxString& name) const
{
    Guard guard(m_lock);
    return wxFileConfig::HasGroup(name);
}

bool CSharedFileConfig::HasEntry(const wxString& name) const
{
    Guard guard(m_lock);
    return wxFileConfig::HasEntry(name);
}

wxConfigBase::EntryType CSharedFileConfig::GetEntryType(const wxString& name) const
{
    Guard guard(m_lock);
    return wxFileConfig::GetEntryType(name);
}

// Writing to disk under the lock keeps a concurrent write from changing the in-memory tree while
// it is saved.
bool CSharedFileConfig::Flush(bool currentOnly)
{
    Guard guard(m_lock);
    return wxFileConfig::Flush(currentOnly);
}

bool CSharedFileConfig::RenameEntry(const wxString& oldName, const wxString& newName)
{
    Guard guard(m_lock);
    return wxFileConfig::RenameEntry(oldName, newName);
}

bool CSharedFileConfig::RenameGroup(const wxString& oldName, const wxString& newName)
{
    Guard guard(m_lock);
    return wxFileConfig::RenameGroup(oldName, newName);
}

bool CSharedFileConfig::DeleteEntry(const wxString& key, bool groupIfEmptyAlso)
{
    Guard guard(m_lock);
    return wxFileConfig::DeleteEntry(key, groupIfEmptyAlso);
}

bool CSharedFileConfig::DeleteGroup(const wxString& key)
{
    Guard guard(m_lock);
    return wxFileConfig::DeleteGroup(key);
}

// Clears the whole tree in one hold of the lock, so a reader sees either all entries or none.
bool CSharedFileConfig::DeleteAll()
{
    Guard guard(m_lock);
    return wxFileConfig::DeleteAll();
}

// Serializes the tree to the stream under the lock, so the output reflects a single state.
bool CSharedFileConfig::Save(wxOutputStream& stream, const wxMBConv& conversion)
{
    Guard guard(m_lock);
    return wxFileConfig::Save(stream, conversion);
}

// Holding the lock across the whole read also covers the base's restore of the old path. No other
// thread observes the temporarily moved path.
bool CSharedFileConfig::DoReadString(const wxString& key, wxString* value) const
{
    Guard guard(m_lock);
    return wxFileConfig::DoReadString(key, value);
}

bool CSharedFileConfig::DoReadLong(const wxString& key, long* value) const
{
    Guard guard(m_lock);
    return wxFileConfig::DoReadLong(key, value);
}

bool CSharedFileConfig::DoReadBinary(const wxString& key, wxMemoryBuffer* value) const
{
    Guard guard(m_lock);
    return wxFileConfig::DoReadBinary(key, value);
}

// A write may create groups along the key's path. All of that happens within one hold of the lock.
bool CSharedFileConfig::DoWriteString(const wxString& key, const wxString& value)
{
    Guard guard(m_lock);
    return wxFileConfig::DoWriteString(key, value);
}

bool CSharedFileConfig::DoWriteLong(const wxString& key, long value)
{
    Guard guard(m_lock);
    return wxFileConfig::DoWriteLong(key, value);
}

bool CSharedFileConfig::DoWriteBinary(const wxString& key, const wxMemoryBuffer& value)
{
    Guard guard(m_lock);
    return wxFileConfig::DoWriteBinary(key, value);
}

} // namespace ZorAgent
