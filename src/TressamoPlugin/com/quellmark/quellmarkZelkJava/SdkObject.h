// The SDK's COM object for one native call: made through the object broker
// by its class id and released when the call ends.
#pragma once

#include <memory>

#include "VantorSrvSDK_Wrapper_i.h"

class CSdkObject {
public:
    CSdkObject();
    CSdkObject(const CSdkObject&) = delete;
    CSdkObject& operator=(const CSdkObject&) = delete;

    // False when the object could not be made.
    explicit operator bool() const { return m_object != nullptr; }
    IVantorSrvSDK_Wrapper* operator->() const { return m_object.get(); }
    IVantorSrvSDK_Wrapper& operator*() const { return *m_object; }

private:
    // The broker's apartment while the object lives.
    struct CApartmentUse {
        CApartmentUse();
        ~CApartmentUse();
    };

    CApartmentUse m_apartment;
    std::shared_ptr<IVantorSrvSDK_Wrapper> m_object;
};
