// Installs a translation catalogue built from pairs of texts as the program's
// current translations while it lives, as a wxLocale with a loaded catalogue
// would, so tests can see which texts go through translation.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace HvaTest {

class CTranslationCatalog {
public:
    // Pairs of English text and translation, UTF-8.
    explicit CTranslationCatalog(const std::vector<std::pair<std::string, std::string>>& texts);
    ~CTranslationCatalog();
    CTranslationCatalog(const CTranslationCatalog&) = delete;
    CTranslationCatalog& operator=(const CTranslationCatalog&) = delete;
};

} // namespace HvaTest
