// Keeps the agent's databases from taking a volume's last room. A file layer
// under SQLite, over its default one, refuses a write that would grow a file
// into the room that must stay free: SQLite reports it as its ordinary full
// disk (SQLITE_FULL) while the volume still has room. Logs and journals stop
// short of a larger reserve than database files, which in write-ahead-log
// mode grow only when a checkpoint moves the log into them: the checkpoint
// that empties a log always finds the room it needs.
#pragma once

#include <cstdint>
#include <string>

namespace ZorAgent {

class CSqliteRoomGuard {
public:
    // What a growing database file leaves free.
    static constexpr std::uint64_t s_DatabaseReserveBytes = 64 * 1024;
    // What a growing log, journal or other file leaves free.
    static constexpr std::uint64_t s_LogReserveBytes = 320 * 1024;

    // Makes the layer SQLite's default file system; once, after SQLite was
    // initialised and before the first database is opened.
    static void Install();

    // Puts the database file, with its log and journal, first in line for
    // its volume's last room: only the event store is.
    static void PutFirstInLine(const std::string& databaseFile);

    // The bytes that the volume holding the database file has free above the
    // floor its writes must leave; 0 at or below it, or when unknown.
    static std::uint64_t RoomAboveFloor(const std::string& databaseFile);

    // Whether the write-ahead log of the database file holds half or more of
    // the room that its volume has above the log reserve: past that it is
    // moved into the database at once, while the room for it is sure.
    static bool LogCrowdsVolume(const std::string& databaseFile);
};

} // namespace ZorAgent
