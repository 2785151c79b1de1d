/*
 * Opens a regular file for reading without following links and, if that open worked, deletes the
 * file when the stream is destroyed.
 */
#include "comm/DeleteOnDestroyFileInputStream.h"

#include <cstdio>

#include "platform/Files.h"

namespace ZorAgent {

CDeleteOnDestroyFileInputStream::CDeleteOnDestroyFileInputStream(const wxString& path)
    : wxFileInputStream(ZorPlatform::OpenRegularFileNoLinks(std::string(path.utf8_str()))),
      m_path(path),
      m_opened(wxFileInputStream::IsOk())
{
}

CDeleteOnDestroyFileInputStream::~CDeleteOnDestroyFileInputStream()
{
    if (m_opened)
        std::remove(m_path.utf8_str());
}

} // namespace ZorAgent
