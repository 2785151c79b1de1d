// The kernel network filter driver as the agent relies on it and as its
// stand-in serves it: the device names, the control codes, the sizes and
// fields of the records that cross the devices, and the driver's variable
// table. Records are little-endian (platform/Devices.h reads their fields).
#pragma once

#include <cstddef>
#include <string>

#include "platform/Devices.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {
namespace FilterDriver {

// The devices and the names of their sockets.
constexpr const char* CONTROL_DEVICE = "\\\\.\\Global\\ZorIMHVA";
constexpr const char* LOG_DEVICE = "\\\\.\\Global\\ZorIMLOG";
constexpr const char* SSL_DEVICE = "\\\\.\\Global\\ZorIMSSL";
constexpr const char* CONTROL_DEVICE_NAME = "ZorIMHVA";
constexpr const char* LOG_DEVICE_NAME = "ZorIMLOG";
constexpr const char* SSL_DEVICE_NAME = "ZorIMSSL";

constexpr DWORD DEVICE_TYPE = 0x12;
constexpr DWORD IOCTL_SET_CONFIG = ControlCode(DEVICE_TYPE, 0x801, METHOD_IN_DIRECT, FILE_WRITE_ACCESS);
constexpr DWORD IOCTL_SET_VARIABLE = ControlCode(DEVICE_TYPE, 0x802, METHOD_BUFFERED, FILE_WRITE_ACCESS);
constexpr DWORD IOCTL_GET_VARIABLE =
    ControlCode(DEVICE_TYPE, 0x803, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD IOCTL_GET_INTERFACES = ControlCode(DEVICE_TYPE, 0x804, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr DWORD IOCTL_GET_STATS = ControlCode(DEVICE_TYPE, 0x806, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD IOCTL_BLACKLIST_ADD = ControlCode(DEVICE_TYPE, 0x808, METHOD_BUFFERED, FILE_WRITE_ACCESS);
constexpr DWORD IOCTL_BLACKLIST_GET =
    ControlCode(DEVICE_TYPE, 0x809, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD IOCTL_CLR_CONFIG = ControlCode(DEVICE_TYPE, 0x80A, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_SSL_RESPONSE = ControlCode(DEVICE_TYPE, 0x80D, METHOD_BUFFERED, FILE_WRITE_ACCESS);
constexpr DWORD IOCTL_GET_TCP_CONN_COUNTS =
    ControlCode(DEVICE_TYPE, 0x80E, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD IOCTL_GET_CONN_STATES = ControlCode(DEVICE_TYPE, 0x80F, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr DWORD IOCTL_FLUSH_LOGS = ControlCode(DEVICE_TYPE, 0x811, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_GET_VERSION = ControlCode(DEVICE_TYPE, 0x82D, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr DWORD IOCTL_SET_CONTEXT_VARIABLE = ControlCode(DEVICE_TYPE, 0x82F, METHOD_BUFFERED, FILE_READ_ACCESS);

// CLR_CONFIG's answer when the driver holds no configuration (-10017).
constexpr DWORD CLR_CONFIG_EMPTY = 0xFFFFD8DFu;

// Variable record: id, value.
constexpr size_t VARIABLE_RECORD_SIZE = 8;
// Interface table: entry count (u16), then the entries.
constexpr size_t INTERFACE_TABLE_SIZE = 8836;
constexpr size_t INTERFACE_TABLE_ENTRIES = 32;
constexpr size_t INTERFACE_ENTRY_OFFSET = 4;
constexpr size_t INTERFACE_ENTRY_SIZE = 276;
constexpr size_t INTERFACE_MAC_OFFSET = 4;     // in an entry, after the index
constexpr size_t INTERFACE_MAC_CAPACITY = 8;
constexpr size_t INTERFACE_MAC_LENGTH_OFFSET = 12;
// Statistics record: a 96-byte header, then the data area of 64-bit values.
constexpr size_t STATS_RECORD_SIZE = 1616;
constexpr size_t STATS_HEADER_SIZE = 96;
constexpr size_t STATS_BYTES_PER_BUFFER_OFFSET = 16;
constexpr size_t STATS_DATA_POINTER_OFFSET = 80;
constexpr size_t STATS_COUNTER_COUNT_OFFSET = 88;
constexpr size_t STATS_COUNTER_WIDTH_OFFSET = 90;
constexpr size_t STATS_BLOCK_COUNT_OFFSET = 92;
constexpr size_t STATS_COUNTERS = 166;
constexpr size_t STATS_MEMORY_CLASSES = 8;
// Blacklist request: flags, address length, reserved, duration (ms), address.
constexpr size_t BLACKLIST_REQUEST_SIZE = 24;
constexpr BYTE BLACKLIST_REMOVE_ALL = 0x01;
// Blacklist header: per table its start (from byte 40), count and entry size;
// at 36 the length of the data area.
constexpr size_t BLACKLIST_HEADER_SIZE = 44;
constexpr size_t BLACKLIST_TABLES = 3;
constexpr size_t BLACKLIST_DATA_OFFSET = 40;
constexpr size_t BLACKLIST_DATA_LENGTH_OFFSET = 36;
constexpr size_t BlacklistStartOffset(size_t table) { return 4 * table; }
constexpr size_t BlacklistCountOffset(size_t table) { return 12 + 4 * table; }
constexpr size_t BlacklistEntrySizeOffset(size_t table) { return 24 + 4 * table; }
// Count buffer: grouping kind, item count, then items of key and count.
constexpr size_t COUNT_BUFFER_HEAD_SIZE = 16;
constexpr size_t COUNT_ITEMS_OFFSET = 8;
constexpr size_t COUNT_ITEM_SIZE = 8;
// Connection state record: four thresholds, then the TCP, UDP and ICMP tables.
constexpr size_t CONN_STATE_RECORD_SIZE = 1480;
constexpr size_t CONN_TABLE_OFFSETS[3] = {16, 504, 992};
constexpr size_t CONN_TABLE_ENTRIES = 15;
constexpr size_t CONN_ENTRY_OFFSET = 8;  // after the count and 4 reserved bytes
constexpr size_t CONN_ENTRY_SIZE = 32;
constexpr size_t VERSION_TEXT_SIZE = 100;
// Context variable record: checksum, path, name, value, unused.
constexpr size_t CONTEXT_VARIABLE_RECORD_SIZE = 300;
constexpr size_t CONTEXT_VARIABLE_WORDS = 75;
constexpr size_t CONTEXT_PATH_OFFSET = 4;
constexpr size_t CONTEXT_NAME_OFFSET = 260;
constexpr size_t CONTEXT_VALUE_WORD = 73;
// Log record header: its own size first; a payload follows when the record
// flags have LOG_FLAG_PAYLOAD.
constexpr size_t LOG_HEADER_SIZE = 152;
constexpr size_t LOG_PAYLOAD_LENGTH_OFFSET = 124;
constexpr size_t LOG_RECORD_FLAGS_OFFSET = 132;
constexpr BYTE LOG_FLAG_PAYLOAD = 0x02;
// SSL request header: the length of the data that follows first.
constexpr size_t SSL_HEADER_SIZE = 36;
// SSL answer record: secret length, connection id, secret, a zero word.
constexpr size_t SSL_ANSWER_MIN_SIZE = 24;
// The most a read of a channel returns.
constexpr size_t CHANNEL_READ_SIZE = 65536;

// The wrapping sum of words 1 to 74 of a context variable record, its word 0.
DWORD ContextVariableChecksum(const BYTE* record);

// The driver variable table: id, the driver's constant name, the name of the
// configuration's setting. Rows in table order (not id order); id 26 has
// none, id 63 two.
struct CDriverVariable {
    DWORD id;
    const char* constantName;
    const char* configurationName;
};
constexpr DWORD MAX_DRIVER_VARIABLE_ID = 74;
constexpr DWORD VARIABLE_LOCKED_IF_MASK = 42;
constexpr DWORD VARIABLE_STANDBY_DEST_IP = 60;
extern const CDriverVariable DRIVER_VARIABLES[];
extern const size_t DRIVER_VARIABLE_COUNT;
// The first row of the id, or null.
const CDriverVariable* FindDriverVariable(DWORD id);
// The first row whose configuration name is the name, letter case aside (the
// configuration spells some names otherwise than the table), or null.
const CDriverVariable* FindDriverVariable(const std::string& configurationName);

} // namespace FilterDriver
} // namespace ZorPlatform
