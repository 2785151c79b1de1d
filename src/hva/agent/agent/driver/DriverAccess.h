// The driver device object and its access library: a pool of control handles
// shared by every thread (a request takes a free handle, waiting while none is
// free), and the log and SSL channels, each read by one thread under the
// channel's lock into a buffer that hands out whole records.
//
// Every function takes the test-mode object too: it stands for an open driver
// and answers success at once without any I/O.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/ChannelBuffer.h"
#include "platform/Devices.h"
#include "platform/WinTypes.h"

namespace ZorAgent {

constexpr size_t DRIVER_CONTROL_HANDLES = 4;
constexpr size_t DRIVER_LOG_CHANNEL = 0;
constexpr size_t DRIVER_SSL_CHANNEL = 1;
// The events a channel's read also waits for (a wait set of four entries,
// the first being the channel's own).
constexpr size_t DRIVER_CHANNEL_EVENTS = 3;

// The last error of a read that a registered event ended: the channel's
// owner stopping its reader or closing the driver, not a fault of the channel.
constexpr ZorPlatform::DWORD DRIVER_READ_ENDED = ZorPlatform::ERROR_HANDLE_EOF;

// What the record readers answer.
enum EDriverRecordResult {
    DRIVER_RECORD = 0,
    DRIVER_READ_FAILED = -1,
    DRIVER_BAD_RECORD = -3,
};

struct DriverChannel {
    DriverChannel();

    ZorPlatform::DEVICE handle = ZorPlatform::INVALID_DEVICE;
    // Held by the channel's reader around each read.
    std::mutex lock;
    CChannelBuffer buffer;
    // The Win32 code of the last failed read; 0 after a good one.
    ZorPlatform::DWORD lastError = 0;
    // Set, a registered event ends a waiting read with DRIVER_READ_ENDED.
    std::vector<const ZorPlatform::CEvent*> events;
};

struct DriverHandleSet {
    bool testMode = false;
    // The pool lock and the wake-up of callers waiting for a handle.
    std::mutex poolLock;
    std::condition_variable handleFreed;
    // Bit i set while control handle i is free.
    std::uint32_t freeMask = 0;
    // Control handles that opened (the semaphore's count).
    unsigned openHandles = 0;
    std::array<ZorPlatform::DEVICE, DRIVER_CONTROL_HANDLES> control;
    std::array<DriverChannel, 2> channels;

    DriverHandleSet() { control.fill(ZorPlatform::INVALID_DEVICE); }
};

// Opens the control device four times and both channels: 0 when at least one
// control handle opened (a channel that does not open is opened on its first
// read), else the Win32 code of the last failed open.
ZorPlatform::DWORD DrvOpen(std::unique_ptr<DriverHandleSet>& object);
// The object that stands for an open driver in test mode.
std::unique_ptr<DriverHandleSet> DrvTestModeObject();
// Closes and frees the object: the Win32 code of the last failed close, 0
// when all closed.
ZorPlatform::DWORD DrvClose(std::unique_ptr<DriverHandleSet> object);

// A control request on a free control handle: 0 or the Win32 code; no
// object gives ERROR_INVALID_HANDLE. With METHOD_IN_DIRECT the output buffer
// is the data the driver reads.
ZorPlatform::DWORD DrvIoControl(DriverHandleSet* object, ZorPlatform::DWORD code, const void* input,
                                ZorPlatform::DWORD inputLength, void* output, ZorPlatform::DWORD outputLength,
                                ZorPlatform::DWORD* returned = nullptr);
// Sets one driver variable.
ZorPlatform::DWORD DrvSetVariable(DriverHandleSet* object, ZorPlatform::DWORD id, ZorPlatform::DWORD value);
// GET_TCP_CONN_COUNTS with the count buffer's first 16 bytes and room for as
// many items as its count says; a buffer shorter than that is refused.
ZorPlatform::DWORD DrvGetTcpConnCounts(DriverHandleSet* object, std::vector<ZorPlatform::BYTE>& buffer);

// Registers an event with a channel's wait set; false when the set is full.
bool DrvRegisterEvent(DriverHandleSet* object, size_t channel, const ZorPlatform::CEvent& event);
// Opens a channel whose handle is closed: 0 or the Win32 code.
ZorPlatform::DWORD DrvOpenChannel(DriverHandleSet* object, size_t channel);
// One read of up to the buffer's room into the channel's buffer; false with
// the channel's last error set. A hard error closes the channel's handle and
// drops what it buffered.
bool DrvReadChannel(DriverHandleSet* object, size_t channel, ZorPlatform::DWORD& count);

// The next record of a channel (the caller holds the channel's lock): its
// header, its data in the channel's buffer (valid until the next read) and
// the data's length. DRIVER_READ_FAILED when a read failed, DRIVER_BAD_RECORD
// when a log header does not start with its size (the buffer is emptied).
int DrvReadLogRecord(DriverHandleSet* object, ZorPlatform::BYTE* header, const ZorPlatform::BYTE*& payload,
                     ZorPlatform::DWORD& payloadLength);
int DrvReadSslRequest(DriverHandleSet* object, ZorPlatform::BYTE* header, const ZorPlatform::BYTE*& data,
                      ZorPlatform::DWORD& dataLength);

} // namespace ZorAgent
