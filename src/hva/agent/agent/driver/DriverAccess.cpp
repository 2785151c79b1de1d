/*
 * Manages the driver's device handles. DrvOpen opens up to four control handles and both read
 * channels; control requests borrow a free handle from a bitmask pool guarded by poolLock and
 * handleFreed and give it back afterwards. The record readers alternate between the channel
 * buffer's Next and DrvReadChannel until they get a whole record, a bad header or a failed read. A
 * testMode object skips all device I/O.
 */
#include "driver/DriverAccess.h"

#include "platform/FilterDriver.h"

namespace ZorAgent {

using namespace ZorPlatform;

namespace {

// Indexed by channel number: the log device at 0 and the SSL device at 1, matching
// DRIVER_LOG_CHANNEL and DRIVER_SSL_CHANNEL.
const char* const CHANNEL_DEVICES[] = {FilterDriver::LOG_DEVICE, FilterDriver::SSL_DEVICE};

// The lowest free control handle; waits, without spinning, while all are busy.
size_t TakeHandle(DriverHandleSet& object)
{
    std::unique_lock<std::mutex> lock(object.poolLock);
    object.handleFreed.wait(lock, [&] { return object.freeMask != 0; });
    size_t slot = 0;
    // Takes the lowest set bit; the wait above guarantees one exists, so with four handles the
    // slot is at most 3.
    while ((object.freeMask & (1u << slot)) == 0)
        ++slot;
    object.freeMask &= ~(1u << slot);
    return slot;
}

void GiveBackHandle(DriverHandleSet& object, size_t slot)
{
    {
        std::lock_guard<std::mutex> lock(object.poolLock);
        object.freeMask |= 1u << slot;
    }
    // One freed handle wakes one waiter.
    object.handleFreed.notify_one();
}

void CloseChannel(DriverChannel& channel)
{
    if (channel.handle != INVALID_DEVICE)
        CloseDevice(channel.handle);
    // Reset even when it was already closed, and the buffered bytes and pending skip are discarded
    // with it.
    channel.handle = INVALID_DEVICE;
    channel.buffer.Clear();
}

int ReadRecord(DriverHandleSet* object, size_t channel, const CChannelBuffer::CLayout& layout, BYTE* header,
               const BYTE*& data, DWORD& length)
{
    data = nullptr;
    length = 0;
    // No object and a test-mode object both give DRIVER_READ_FAILED without touching the buffer.
    if (!object || object->testMode)
        return DRIVER_READ_FAILED;
    CChannelBuffer& buffer = object->channels[channel].buffer;
    // Each Incomplete answer triggers one more read that appends to the buffer, so a record cut
    // across reads is assembled before it is returned; a read that fails or is ended by an event
    // returns DRIVER_READ_FAILED, with the cause in the channel's lastError.
    for (;;) {
        size_t size = 0;
        switch (buffer.Next(layout, header, data, size)) {
        case CChannelBuffer::Result::Record:
            length = static_cast<DWORD>(size);
            return DRIVER_RECORD;
        case CChannelBuffer::Result::Invalid:
            // Next has already emptied the buffer.
            return DRIVER_BAD_RECORD;
        case CChannelBuffer::Result::Incomplete:
            break;
        }
        DWORD count = 0;
        if (!DrvReadChannel(object, channel, count))
            return DRIVER_READ_FAILED;
    }
}

} // namespace

// Each channel's buffer holds one full read.
DriverChannel::DriverChannel() : buffer(FilterDriver::CHANNEL_READ_SIZE) {}

DWORD DrvOpen(std::unique_ptr<DriverHandleSet>& object)
{
    auto opened = std::make_unique<DriverHandleSet>();
    DWORD lastError = ERROR_SUCCESS;
    // Each open is tried on its own; a failed one leaves its slot invalid and its bit clear, so
    // the pool only ever hands out handles that opened.
    for (size_t slot = 0; slot < DRIVER_CONTROL_HANDLES; ++slot) {
        DWORD error = OpenDevice(FilterDriver::CONTROL_DEVICE, opened->control[slot]);
        if (error == ERROR_SUCCESS) {
            opened->freeMask |= 1u << slot;
            ++opened->openHandles;
        } else {
            lastError = error;
        }
    }
    // Fails only when none opened, returning the last open error; the caller's pointer stays
    // untouched.
    if (opened->openHandles == 0)
        return lastError;
    // Channel open results are ignored; a channel left closed makes DrvReadChannel fail with
    // ERROR_INVALID_HANDLE.
    for (size_t channel = 0; channel < opened->channels.size(); ++channel)
        DrvOpenChannel(opened.get(), channel);
    // Handed to the caller only after every open was tried.
    object = std::move(opened);
    return ERROR_SUCCESS;
}

std::unique_ptr<DriverHandleSet> DrvTestModeObject()
{
    auto object = std::make_unique<DriverHandleSet>();
    object->testMode = true;
    return object;
}

DWORD DrvClose(std::unique_ptr<DriverHandleSet> object)
{
    if (!object || object->testMode)
        return ERROR_SUCCESS;
    for (DriverChannel& channel : object->channels)
        CloseChannel(channel);
    DWORD lastError = ERROR_SUCCESS;
    // Keeps the last nonzero close error but goes on closing the remaining handles.
    for (DEVICE handle : object->control) {
        if (handle == INVALID_DEVICE)
            continue;
        if (DWORD error = CloseDevice(handle))
            lastError = error;
    }
    return lastError;
}

DWORD DrvIoControl(DriverHandleSet* object, DWORD code, const void* input, DWORD inputLength, void* output,
                   DWORD outputLength, DWORD* returned)
{
    if (!object)
        return ERROR_INVALID_HANDLE;
    // Cleared before the test-mode check, so a test-mode call reports zero bytes returned.
    if (returned)
        *returned = 0;
    if (object->testMode)
        return ERROR_SUCCESS;
    // May block until another thread gives a handle back.
    const size_t slot = TakeHandle(*object);
    DWORD count = 0;
    const DWORD result = DeviceIoControl(object->control[slot], code, input, inputLength, output, outputLength, count);
    GiveBackHandle(*object, slot);
    if (result == ERROR_SUCCESS && returned)
        *returned = count;
    return result;
}

DWORD DrvSetVariable(DriverHandleSet* object, DWORD id, DWORD value)
{
    BYTE record[FilterDriver::VARIABLE_RECORD_SIZE];
    WriteLE32(record, id);
    WriteLE32(record + 4, value);
    // The id goes in the first four bytes and the value in the next four, both little-endian; the
    // same record is passed as input and output.
    return DrvIoControl(object, FilterDriver::IOCTL_SET_VARIABLE, record, sizeof record, record, sizeof record);
}

DWORD DrvGetTcpConnCounts(DriverHandleSet* object, std::vector<BYTE>& buffer)
{
    using namespace FilterDriver;
    if (buffer.size() < COUNT_BUFFER_HEAD_SIZE)
        return ERROR_INSUFFICIENT_BUFFER;
    // The item count is read from bytes 4 to 7 of the buffer's head.
    const size_t items = ReadLE32(buffer.data() + 4);
    const size_t length = COUNT_BUFFER_HEAD_SIZE + COUNT_ITEM_SIZE * items;
    // The count is bounded by dividing DEVICE_MAX_TRANSFER before the length is used, so the
    // multiplication above cannot yield a length past the transfer limit; only the head is sent as
    // input, while the output length covers head and all items.
    if (items > DEVICE_MAX_TRANSFER / COUNT_ITEM_SIZE || buffer.size() < length)
        return ERROR_INSUFFICIENT_BUFFER;
    return DrvIoControl(object, IOCTL_GET_TCP_CONN_COUNTS, buffer.data(), COUNT_BUFFER_HEAD_SIZE, buffer.data(),
                        static_cast<DWORD>(length));
}

bool DrvRegisterEvent(DriverHandleSet* object, size_t channel, const CEvent& event)
{
    // A channel takes at most three events.
    if (!object || channel >= object->channels.size() || object->channels[channel].events.size() >= DRIVER_CHANNEL_EVENTS)
        return false;
    // Only the address is stored, so the event must outlive its registration.
    object->channels[channel].events.push_back(&event);
    return true;
}

DWORD DrvOpenChannel(DriverHandleSet* object, size_t channel)
{
    if (!object || channel >= object->channels.size())
        return ERROR_INVALID_HANDLE;
    DriverChannel& target = object->channels[channel];
    // Reopening a channel that is open closes it first and drops its buffered bytes.
    CloseChannel(target);
    return OpenDevice(CHANNEL_DEVICES[channel], target.handle);
}

bool DrvReadChannel(DriverHandleSet* object, size_t channel, DWORD& count)
{
    count = 0;
    if (!object || object->testMode || channel >= object->channels.size())
        return false;
    DriverChannel& target = object->channels[channel];
    if (target.handle == INVALID_DEVICE) {
        target.lastError = ERROR_INVALID_HANDLE;
        return false;
    }
    size_t room = 0;
    // Room moves the waiting bytes to the front first, so the read lands right after a partial
    // record.
    BYTE* into = target.buffer.Room(room);
    size_t received = 0;
    size_t eventIndex = 0;
    DWORD error = ERROR_SUCCESS;
    switch (ReadDevice(target.handle, into, room, target.events.data(), target.events.size(), received, eventIndex,
                       error)) {
    case DeviceReadResult::Completed:
        target.buffer.Commit(received);
        target.lastError = ERROR_SUCCESS;
        count = static_cast<DWORD>(received);
        return true;
    // A registered event ended the wait: the handle stays open and the buffered bytes are kept.
    case DeviceReadResult::EventSet:
        target.lastError = DRIVER_READ_ENDED;
        return false;
    case DeviceReadResult::Failed:
        break;
    }
    // Any other failure closes the handle and clears the buffer.
    target.lastError = error;
    CloseChannel(target);
    return false;
}

int DrvReadLogRecord(DriverHandleSet* object, BYTE* header, const BYTE*& payload, DWORD& payloadLength)
{
    return ReadRecord(object, DRIVER_LOG_CHANNEL, CChannelBuffer::LOG_RECORDS, header, payload, payloadLength);
}

int DrvReadSslRequest(DriverHandleSet* object, BYTE* header, const BYTE*& data, DWORD& dataLength)
{
    return ReadRecord(object, DRIVER_SSL_CHANNEL, CChannelBuffer::SSL_REQUESTS, header, data, dataLength);
}

} // namespace ZorAgent
