// Keeps the agent's databases from taking a volume's last room. A file layer
// under SQLite, over its default one, refuses a write that would grow a file
// into the room that must stay free: SQLite reports it as its ordinary full
// disk (SQLITE_FULL) while the volume still has room.
//
// The event store is first in line for the last room: its database file
// stops short of the database reserve and its log, journal and other files
// of the log reserve. Every other database stops at a higher floor, so that
// while the integrity, log-inspection or anti-malware database is refused
// for room, events are still stored.
//
// A write-ahead log is moved into its database by a checkpoint, which grows
// the database by at most the log's size. So a log may grow only while the
// volume keeps room for that checkpoint above the database's floor: every
// checkpoint finds the room it needs. The other databases also leave room
// for the checkpoints of every log but their own, the event store's among
// them; the event store leaves room only for its own.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3_file;

namespace ZorAgent {

class CSqliteRoomGuard {
public:
    // What the event store's growing database file leaves free.
    static constexpr std::uint64_t s_DatabaseReserveBytes = 64 * 1024;
    // What the event store's growing log, journal or other file leaves free.
    static constexpr std::uint64_t s_LogReserveBytes = 320 * 1024;
    // The room above the event store's log reserve that only the event store
    // may take: a sixteenth of the volume, within these bounds.
    static constexpr std::uint64_t s_EventStoreRoomMinBytes = 128 * 1024;
    static constexpr std::uint64_t s_EventStoreRoomMaxBytes = 4 * 1024 * 1024;

    // Makes the layer SQLite's default file system, after SQLite was
    // initialised (again) and before the first database is opened.
    static void Install();

    // Puts the database file, with its log and journal, first in line for
    // its volume's last room: only the event store is.
    static void PutFirstInLine(const std::string& databaseFile);

    // What every database but the event store leaves free on a volume of the
    // size, besides the room that the checkpoints of the open logs need.
    static std::uint64_t SecondaryReserve(std::uint64_t volumeBytes);

    // The bytes that the volume holding the database file has free above the
    // floor its writes must leave; 0 at or below it, or when unknown.
    static std::uint64_t RoomAboveFloor(const std::string& databaseFile);

    // Of the database whose main file SQLite's file pointer gives: whether
    // its write-ahead log holds half or more of the room that the volume has
    // for it (past that the log is better moved into the database at once),
    // and whether the volume can take every page of the log into the
    // database now. A file of another layer: false and true.
    static bool LogCrowdsVolume(sqlite3_file* databaseFile);
    static bool CheckpointFits(sqlite3_file* databaseFile);
};

} // namespace ZorAgent
