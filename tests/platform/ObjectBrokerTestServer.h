// The test interfaces of the object broker's test server. ITestEcho and
// ITestNamed are served by a hand-written stub object; ITestCounter and
// ITestLabel by plain objects whose proxies and stubs come from the test's
// proxy/stub library, as a generated one would give them.
#pragma once

#include "platform/ObjectBroker.h"

namespace HvaTest {

// {6B1D2C40-8E1A-4F5B-9C31-0A7E55D3B001}
constexpr ZorPlatform::CLSID CLSID_BrokerTestServer = {0x6B1D2C40, 0x8E1A, 0x4F5B,
                                                       {0x9C, 0x31, 0x0A, 0x7E, 0x55, 0xD3, 0xB0, 0x01}};
// {6B1D2C40-8E1A-4F5B-9C31-0A7E55D3B002}: the echoing interface.
constexpr ZorPlatform::IID IID_ITestEcho = {0x6B1D2C40, 0x8E1A, 0x4F5B,
                                            {0x9C, 0x31, 0x0A, 0x7E, 0x55, 0xD3, 0xB0, 0x02}};
// {6B1D2C40-8E1A-4F5B-9C31-0A7E55D3B003}: the naming interface.
constexpr ZorPlatform::IID IID_ITestNamed = {0x6B1D2C40, 0x8E1A, 0x4F5B,
                                             {0x9C, 0x31, 0x0A, 0x7E, 0x55, 0xD3, 0xB0, 0x03}};

// ITestEcho's slots: the arguments back as out arguments; the number of
// objects alive in the server (VT_UI4); WM_QUIT to the server; its process id
// (VT_I4).
constexpr ZorPlatform::ULONG SLOT_ECHO = ZorPlatform::FIRST_METHOD_SLOT;
constexpr ZorPlatform::ULONG SLOT_LIVE_OBJECTS = SLOT_ECHO + 1;
constexpr ZorPlatform::ULONG SLOT_QUIT = SLOT_ECHO + 2;
constexpr ZorPlatform::ULONG SLOT_PROCESS_ID = SLOT_ECHO + 3;
// ITestNamed's slot: the text "named".
constexpr ZorPlatform::ULONG SLOT_NAME = ZorPlatform::FIRST_METHOD_SLOT;

// {6B1D2C40-8E1A-4F5B-9C31-0A7E55D3B004}: the class of counters, plain
// objects that each hold a server lock; the server ends with the last.
// A file of this name in the platform root makes the server end on the next
// counter it is asked for, with the activation unanswered (and removes it).
constexpr const char* END_ON_NEXT_COUNTER = "broker-test-end-on-next-counter";
constexpr ZorPlatform::CLSID CLSID_BrokerTestCounter = {0x6B1D2C40, 0x8E1A, 0x4F5B,
                                                        {0x9C, 0x31, 0x0A, 0x7E, 0x55, 0xD3, 0xB0, 0x04}};
// {6B1D2C40-8E1A-4F5B-9C31-0A7E55D3B005}
constexpr ZorPlatform::IID IID_ITestCounter = {0x6B1D2C40, 0x8E1A, 0x4F5B,
                                               {0x9C, 0x31, 0x0A, 0x7E, 0x55, 0xD3, 0xB0, 0x05}};
// {6B1D2C40-8E1A-4F5B-9C31-0A7E55D3B006}
constexpr ZorPlatform::IID IID_ITestLabel = {0x6B1D2C40, 0x8E1A, 0x4F5B,
                                             {0x9C, 0x31, 0x0A, 0x7E, 0x55, 0xD3, 0xB0, 0x06}};
// {6B1D2C40-8E1A-4F5B-9C31-0A7E55D3B007}: the proxy/stub library's class.
constexpr ZorPlatform::CLSID CLSID_BrokerTestProxyStub = {0x6B1D2C40, 0x8E1A, 0x4F5B,
                                                          {0x9C, 0x31, 0x0A, 0x7E, 0x55, 0xD3, 0xB0, 0x07}};

// A value of a type that has no maker of its own (VT_UI4, VT_UI8).
inline ZorPlatform::VARIANT Typed(ZorPlatform::VARTYPE type, ZorPlatform::ULONGLONG bits)
{
    ZorPlatform::VARIANT value;
    value.vt = type;
    value.ullVal = bits;
    return value;
}

class ITestCounter : public ZorPlatform::IUnknown {
public:
    // Adds the amount; the total after it.
    virtual ZorPlatform::HRESULT Add(ZorPlatform::LONG amount, ZorPlatform::LONG* total) = 0;
    // A new counter of the same server.
    virtual ZorPlatform::HRESULT Spawn(std::shared_ptr<ITestCounter>* child) = 0;
    // Adds the other counter's total to this one's; E_POINTER without one.
    virtual ZorPlatform::HRESULT Merge(const std::shared_ptr<ITestCounter>& other, ZorPlatform::LONG* total) = 0;
    // The counters alive in the server.
    virtual ZorPlatform::HRESULT Live(ZorPlatform::ULONG* count) = 0;
    virtual ZorPlatform::HRESULT ProcessId(ZorPlatform::LONG* id) = 0;
};

class ITestLabel : public ZorPlatform::IUnknown {
public:
    virtual ZorPlatform::HRESULT Label(ZorPlatform::BSTR* text) = 0;
};

} // namespace HvaTest
