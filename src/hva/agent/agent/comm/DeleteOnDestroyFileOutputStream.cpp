/*
 * Creates an owner-only file for writing and deletes it when the stream is destroyed, provided the
 * creation worked.
 */
#include "comm/DeleteOnDestroyFileOutputStream.h"

#include <cstdio>

#include "platform/Files.h"

namespace ZorAgent {

CDeleteOnDestroyFileOutputStream::CDeleteOnDestroyFileOutputStream(const wxString& path)
    : wxFileOutputStream(ZorPlatform::CreateOwnerOnlyFile(std::string(path.utf8_str()))),
      m_path(path),
      m_opened(wxFileOutputStream::IsOk())
{
}

CDeleteOnDestroyFileOutputStream::~CDeleteOnDestroyFileOutputStream()
{
    // Closing before the removal releases the descriptor and flushes what is still buffered.
    Close();
    if (m_opened)
        std::remove(m_path.utf8_str());
}

} // namespace ZorAgent
