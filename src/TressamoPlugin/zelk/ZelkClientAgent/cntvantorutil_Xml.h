// The MSXML version check: the newest usable DOM document class, remembered
// in the antivirus client's registry so that later checks are answered from
// there.
#pragma once

#include "platform/ComSupport.h"
#include "platform/WinTypes.h"

class CVANTORUtilXml {
public:
    virtual ~CVANTORUtilXml() = default;

    // 1 when MSXML 3 or later can be used; version 4, 3 or 2 (0 before
    // anything is found).
    int RunCheckXmlVersion(ZorPlatform::DWORD& version);
    // Logs a COM error raised during the check.
    void DoDumpComError(const ZorPlatform::_com_error& error);
};
