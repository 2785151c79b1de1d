/*
 * Turns the platform's adapter list into the RPC interface list the agent reports. GetInterfaces
 * fetches the adapters and hands them to AddInterfaces, which drops loopbacks and bridges' own
 * adapters, builds each entry with MakeInterface and, for adapters outside a bridge, fills in the
 * IPv4 addresses with AddAddresses. Entries are heap objects whose ownership passes to the list on
 * Append.
 */
#include "host/NetworkInterfaces.h"

#include <memory>

#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

std::unique_ptr<ZorRpc::CInterface> MakeInterface(const ZorPlatform::CAdapterAddresses& adapter)
{
    auto interface = std::make_unique<ZorRpc::CInterface>();
    // Every interface goes out with ID 0.
    interface->SetID(0);
    interface->SetName(wxString::FromUTF8(adapter.name.c_str()));
    interface->SetMACBinary(adapter.address.data(), adapter.address.size());
    // Dial-up links take their addresses from the peer.
    const bool dialUp = adapter.type == ZorPlatform::IF_TYPE_PPP || adapter.type == ZorPlatform::IF_TYPE_SLIP;
    interface->SetDHCP(dialUp || adapter.dhcp);
    return interface;
}

void AddAddresses(ZorRpc::CInterface& interface, const ZorPlatform::CAdapterAddresses& adapter)
{
    // An adapter that is down reports no addresses, only its MAC and flags.
    if (!adapter.up)
        return;
    for (const std::string& text : adapter.ipv4Addresses) {
        if (text == "0.0.0.0")
            continue;
        auto ip = new ZorRpc::CIP();
        ip->SetIpAddress(wxString::FromUTF8(text.c_str()));
        interface.GetIPs().Append(ip);
    }
}

} // namespace

void AddInterfaces(ZorRpc::CInterfaces& list, const std::vector<ZorPlatform::CAdapterAddresses>& adapters)
{
    for (const ZorPlatform::CAdapterAddresses& adapter : adapters) {
        if (adapter.type == ZorPlatform::IF_TYPE_SOFTWARE_LOOPBACK || adapter.isBridge)
            continue;
        std::unique_ptr<ZorRpc::CInterface> interface = MakeInterface(adapter);
        // A bridge member is tagged with the bridge's name and listed without addresses.
        if (adapter.bridge.empty())
            AddAddresses(*interface, adapter);
        else
            interface->SetBridgeName(wxString::FromUTF8(adapter.bridge.c_str()));
        // The unique_ptr guards the entry while it is built; release hands ownership to the list.
        list.Append(interface.release());
    }
}

bool GetInterfaces(ZorRpc::CInterfaces& list, ZorPlatform::DWORD& errorCode, wxString& errorText)
{
    std::vector<ZorPlatform::CAdapterAddresses> adapters;
    const int error = ZorPlatform::GetAdaptersAddresses(adapters);
    // On failure the list stays as it was.
    if (error != 0) {
        ZorRpc::LogSysErrorCode(error, L"GetInterfaces() - unable to list adapters");
        errorCode = static_cast<ZorPlatform::DWORD>(error);
        errorText = wxS("GetAdaptersInfo() failed.");
        return false;
    }
    AddInterfaces(list, adapters);
    return true;
}

} // namespace ZorAgent
