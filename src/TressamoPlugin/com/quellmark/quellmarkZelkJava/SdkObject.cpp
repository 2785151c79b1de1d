#include "SdkObject.h"

#include <mutex>

#include "platform/ObjectBroker.h"

using namespace ZorPlatform;

namespace {

// The broker's apartment is the process's, not a thread's: the first call in
// progress sets it up and the last takes it down, so that calls on several
// Java threads do not take it from under each other.
std::mutex g_apartmentLock;
unsigned g_apartmentUsers = 0;

} // namespace

CSdkObject::CApartmentUse::CApartmentUse()
{
    std::lock_guard<std::mutex> guard(g_apartmentLock);
    if (g_apartmentUsers++ == 0)
        CoInitialize(nullptr);
}

CSdkObject::CApartmentUse::~CApartmentUse()
{
    std::lock_guard<std::mutex> guard(g_apartmentLock);
    if (--g_apartmentUsers == 0)
        CoUninitialize();
}

CSdkObject::CSdkObject()
{
    std::shared_ptr<IUnknown> object;
    if (CoCreateInstance(CLSID_CoCVantorSrvSDK_Wrapper, nullptr, CLSCTX_ALL, IID_IVantorSrvSDK_Wrapper, object) ==
        S_OK)
        m_object = std::dynamic_pointer_cast<IVantorSrvSDK_Wrapper>(object);
}
