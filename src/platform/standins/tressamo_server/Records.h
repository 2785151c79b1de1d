// What the stand-in received, for tests to read: each request exactly as its
// bytes arrived, one file per request under <records>/<pipe label>/, named by
// its number in the order of arrival over all pipes (000001, ...) and put in
// place whole.
#pragma once

#include <atomic>
#include <string>

namespace ZorPlatform::Standins {

class CRecords {
public:
    explicit CRecords(std::string folder);

    const std::string& Folder() const { return m_folder; }
    void Keep(const std::string& label, const std::string& bytes);
    // A marker file tests wait for ("ready", "held").
    void Mark(const std::string& name, const std::string& content);
    bool HasMarker(const std::string& name) const;

private:
    std::string m_folder;
    std::atomic<unsigned> m_sequence{0};
};

} // namespace ZorPlatform::Standins
