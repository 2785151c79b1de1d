// The test interface of the object broker's test server: what a generated
// proxy and stub would carry, written by hand.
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

} // namespace HvaTest
