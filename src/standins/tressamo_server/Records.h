// What the stand-in received, for tests to read: each request exactly as its
// bytes arrived, one file per request under <records>/<pipe label>/, named by
// its number in the order the stand-in kept them over all pipes (000001, ...;
// requests that overlap may be kept in either order) and put in place whole,
// beside it "<number>.sizes" with the size of each of its messages,
// separated by blanks.
#pragma once

#include <atomic>
#include <string>

#include "ServedPipe.h"

namespace ZorPlatform::Standins {

class CRecords {
public:
    explicit CRecords(std::string folder);

    const std::string& Folder() const { return m_folder; }
    void Keep(const std::string& label, const CRequest& request);
    // A marker file tests wait for ("ready", "held").
    void Mark(const std::string& name, const std::string& content);
    bool HasMarker(const std::string& name) const;

private:
    std::string m_folder;
    std::atomic<unsigned> m_sequence{0};
};

} // namespace ZorPlatform::Standins
