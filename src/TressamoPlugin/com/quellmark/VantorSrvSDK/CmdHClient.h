// The client of the antivirus server's add-on manager: one command line per
// client (the command, a request id that names the reply pipe, then the
// command's arguments), sent over the manager's command pipe, the reply read
// from the reply pipe until the manager closes it.
#pragma once

#include <memory>
#include <string>

#include "zelk/common/util_brix_cmdHandler.h"

class CCmdHClientImp : public brix::CCmdProtocol {
public:
    // Starts the line with the command and the request id.
    explicit CCmdHClientImp(const char16_t* command);
    ~CCmdHClientImp() override;

    // The reply's bytes; true only when the manager took the line and closed
    // the reply pipe after its reply within the transport's reply bound.
    bool SendAndRecv(std::string& reply);

    const std::u16string& RequestId() const { return m_requestId; }

private:
    std::u16string m_pipeName;
    std::u16string m_commandName;
    std::u16string m_requestId;
};

// Collects a whole reply as bytes.
class CVantorSDKCallback : public COutputBufferCallback, public std::string {
public:
    void OnOutput(const std::string& bytes) override;
};

void CreateCmdHClient(std::unique_ptr<CCmdHClientImp>& owner, const char16_t* command);
// False without a client; otherwise the exchange's result, the reply (empty
// when the exchange failed) handed to the callback.
bool RunCmdHClient(COutputBufferCallback& callback, std::unique_ptr<CCmdHClientImp>& owner);

