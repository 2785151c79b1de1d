// Installs a message catalogue built in memory as the program's translations
// while it lives, so tests can check the texts that pass through wxGetTranslation.
#pragma once

#include <map>
#include <string>

namespace HvaTest {

class CTestTranslations {
public:
    // Original text to translation, both UTF-8.
    using Messages = std::map<std::string, std::string>;

    explicit CTestTranslations(const Messages& messages);
    ~CTestTranslations();
    CTestTranslations(const CTestTranslations&) = delete;
    CTestTranslations& operator=(const CTestTranslations&) = delete;

    // The catalogue in the GNU .mo format.
    static std::string BuildCatalog(const Messages& messages);
};

} // namespace HvaTest
