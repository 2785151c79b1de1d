// Deploying and notification sessions: a console page opens a session for an
// add-on, adds the GUIDs of the chosen clients and closes it; the close hands
// the clients, a service URI and the download size to the antivirus server's
// add-on manager and has the manager run the session.
//
// A session is known to its callers by a random non-zero 32-bit id that no
// other session of the process ever had, so a closed or made-up handle is
// refused (2) and never reaches a later session. The functions run on one
// thread (the COM server's apartment): the session set has no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

using VantorSessionHandle = std::uint64_t;

// Results of the session functions.
constexpr unsigned VANTOR_ERR_CNS_SESSION_IS_NULL = 1;
constexpr unsigned VANTOR_ERR_CNS_SESSION_NOT_FOUND = 2;
constexpr unsigned VANTOR_ERR_CNS_GUID_IS_NULL = 3;
constexpr unsigned VANTOR_ERR_CNS_GET_QF_INFO_SEND_FAIL = 4;
constexpr unsigned VANTOR_ERR_CNS_SET_FLAG_SEND_FAIL = 4;
constexpr unsigned VANTOR_ERR_CNS_SET_FLAG_RETURN_FAIL = 5;
constexpr unsigned VANTOR_ERR_CNS_LOAD_QUEUE_SEND_FAIL = 6;
constexpr unsigned VANTOR_ERR_CNS_LOAD_QUEUE_RETURN_FAIL = 7;
constexpr unsigned VANTOR_ERR_CNS_GET_QF_INFO_RETURN_FAIL = 9;
constexpr unsigned VANTOR_ERR_CNS_QFID_INVALID = 10;
constexpr unsigned VANTOR_ERR_CNS_GUID_INVALID = 11;

// Stands for every client of the server; compared exactly.
constexpr const char16_t* ALL_CLIENTS_GUID = u"00000000-0000-0000-0000-000000000000";

class CClientNotificationSession {
public:
    CClientNotificationSession(std::uint32_t id, std::u16string vantorId, std::u16string command, std::u16string extra,
                               std::uint32_t bytesClientWillDownload);

    // Hands the session to the add-on manager: the clients with the URI
    // "/VANTOR?SvcID=<id>&Cmd=<command>&<extra>" and the package size, then
    // the run; 0 or one of the codes 4 to 7.
    unsigned SendDataToBackendAndRun(const std::u16string& command, const std::u16string& extra, std::uint32_t packageSize);

    std::uint32_t Id() const { return m_id; }
    const std::u16string& VantorId() const { return m_vantorId; }
    const std::u16string& Command() const { return m_command; }
    const std::u16string& Extra() const { return m_extra; }
    std::uint32_t BytesClientWillDownload() const { return m_bytesClientWillDownload; }
    std::int32_t Qfid() const { return m_qfid; }
    void SetQfid(std::int32_t qfid) { m_qfid = qfid; }
    // Stores the GUID, or marks the session for every client.
    void AddClient(const char16_t* guid);

private:
    std::uint32_t m_id;
    std::u16string m_vantorId;
    std::u16string m_command;
    std::u16string m_extra;
    std::uint32_t m_bytesClientWillDownload;
    bool m_allClients = false;
    std::int32_t m_qfid = 0;
    std::vector<std::u16string> m_clients;
};

// 0 when the id is refused or no session can be made.
VantorSessionHandle VantorSrv_CreateDeployingSession(const char16_t* vantorId);
unsigned VantorSrv_AddClientInDeployingSession(VantorSessionHandle session, const char16_t* guid);
unsigned VantorSrv_ReplaceClientQFIDForDeployingSession(VantorSessionHandle session, std::int32_t qfid);
unsigned VantorSrv_CloseDeployingSessionAndSendCommand(VantorSessionHandle session);
// Platform 1 sends the platform "5889", any other "1".
unsigned VantorSrv_CloseDeployingSessionAndSendCommandByPlatform(VantorSessionHandle session, std::int32_t platform);
VantorSessionHandle VantorSrv_CreateNotificationSessionBinary(const char16_t* vantorId, const ZorPlatform::BYTE* data,
                                                              std::int32_t size, std::uint32_t bytesClientWillDownload);
unsigned VantorSrv_AddClientInNotificationSession(VantorSessionHandle session, const char16_t* guid);
unsigned VantorSrv_CloseNotificationSessionAndSendCommand(VantorSessionHandle session);

// Whether the session is open, so that the server that holds it stays.
bool VantorSrv_IsSessionOpen(VantorSessionHandle session);
// Forgets an open session without sending it.
void VantorSrv_DropSession(VantorSessionHandle session);
