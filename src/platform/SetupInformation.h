// Setup information files (.inf), as the set-up calls read them: sections in
// brackets holding lines that are "key = values" or values alone; values are
// separated by commas, trimmed, and may be quoted; ";" outside quotes starts
// a comment. Section names and keys compare without regard to case. Files
// are UTF-8 (an ANSI file is read as such) or UTF-16LE with its byte order
// mark.
#pragma once

#include <string>
#include <vector>

namespace ZorPlatform {

struct CInfLine {
    std::string key;
    std::vector<std::string> values;
};

class CSetupInformation {
public:
    // The file's bytes; false for text that is no setup information (a line
    // outside every section, an unclosed section name or quote, bytes that
    // are no text). The entry point for fuzzing the reader.
    bool Parse(const std::string& bytes);

    // The lines of the section; null when there is none.
    const std::vector<CInfLine>* Section(const std::string& name) const;
    // The first value of the first line with the key; empty when none.
    std::string Value(const std::string& section, const std::string& key) const;
    // The models line whose hardware id (its second value) is the id, in the
    // models sections that [Manufacturer] names (with their decorations):
    // its install section. False when no model has the id.
    bool FindModel(const std::string& hardwareId, std::string& installSection) const;
    // Every hardware id of the models.
    std::vector<std::string> HardwareIds() const;
    // The file names of the sections that the install section's CopyFiles
    // lines name ("@name" names one file).
    std::vector<std::string> CopyFiles(const std::string& installSection) const;

private:
    std::vector<std::string> ModelSections() const;

    std::vector<std::pair<std::string, std::vector<CInfLine>>> m_sections;
};

} // namespace ZorPlatform
