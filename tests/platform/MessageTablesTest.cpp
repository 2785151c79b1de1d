// Message files and the message formatter: catalogues read from their bytes,
// messages by identifier and language, and the inserts of the message table.
#include <gtest/gtest.h>

#include "platform/MessageTables.h"
#include "platform/WideText.h"
#include "support/EnvironmentVariable.h"
#include "support/TempDir.h"

using namespace ZorPlatform;

namespace {

struct FormatCase {
    const char* pattern;
    std::vector<const char*> inserts;
    const char* expected;
};

// Turns UTF-8 test texts into UTF-16 inserts in the same order, so text i becomes insert %i+1.
std::vector<std::u16string> Inserts(const std::vector<const char*>& texts)
{
    std::vector<std::u16string> inserts;
    for (const char* text : texts)
        inserts.push_back(Utf8ToUtf16(text));
    return inserts;
}

} // namespace

TEST(MessageTables, InsertsAndEscapesOfTheMessageTable)
{
    // %n gives CR LF, %0 ends the output, and %t, %r and %b give tab, CR and space. %%, %. and %!
    // give the sign itself. Inserts count from one, may repeat or change order, and take two
    // digits, so %10 is the tenth. A number with no insert, such as %3 with one insert or %99,
    // stays as written, and so does a lone % at the end.
    const FormatCase cases[] = {
        {"User %1 from %2.", {"bob", "host"}, "User bob from host."},
        {"%2-%1-%2", {"a", "b"}, "b-a-b"},
        {"a%nb", {}, "a\r\nb"},
        {"kept%0 dropped", {}, "kept"},
        {"%t|%r|%b|%%|%.|%!", {}, "\t|\r| |%|.|!"},
        {"%10 and %1", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}, "ten and 1"},
        {"%3 is missing", {"a"}, "%3 is missing"},
        {"%99 too", {}, "%99 too"},
        {"middle %1|%2|%3", {"a", "", "c"}, "middle a||c"},
        {"trailing %", {}, "trailing %"},
        {"\xC3\xA9t\xC3\xA9 %1", {"\xE2\x82\xAC"}, "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(Utf16ToUtf8(FormatMessageText(Utf8ToUtf16(c.pattern), Inserts(c.inserts))), c.expected) << c.pattern;
}

TEST(MessageTables, CataloguesAreReadFromTheirBytes)
{
    std::vector<CMessageEntry> entries;
    // After the HVA-MESSAGES line, each line holds a hex identifier, a hex language and the text,
    // split by tabs, with the \t, \\, \r and \n escapes undone. Hex case does not matter, so both
    // lines carry 0xC0000BC2.
    ASSERT_EQ(ParseMessageCatalogue("HVA-MESSAGES\nC0000BC2\t409\tA\\tB\\\\C\\r\\n%1\nc0000bc2\t0\tneutral\n", entries),
              ERROR_SUCCESS);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, 0xC0000BC2u);
    EXPECT_EQ(entries[0].language, 0x409u);
    EXPECT_EQ(Utf16ToUtf8(entries[0].text), "A\tB\\C\r\n%1");
    EXPECT_EQ(entries[1].language, 0u);

    // These are refused: an empty text, another first line, a line without its text, a non-hex
    // identifier, a language of nine hex digits (too big for a DWORD) and an empty line.
    for (const std::string& bad : {std::string(), std::string("OTHER\n"), std::string("HVA-MESSAGES\n1\t409\n"),
                                  std::string("HVA-MESSAGES\nxyz\t409\tt\n"), std::string("HVA-MESSAGES\n1\t123456789\tt\n"),
                                  std::string("HVA-MESSAGES\n\n")})
        EXPECT_EQ(ParseMessageCatalogue(bad, entries), ERROR_INVALID_DATA) << bad;
}

TEST(MessageTables, MessagesByIdentifierAndLanguage)
{
    HvaTest::CTempDir dir;
    HvaTest::WriteFileBytes(dir.File("app.cat"), "HVA-MESSAGES\n"
                                                 "1\t409\tEnglish %1\n"
                                                 "2\t0\tNeutral %1\n"
                                                 "3\t407\tDeutsch %1\n");
    CMessageFile file;
    // Load tells three cases apart by error code: a missing file, a file with the wrong first
    // line, and a directory.
    EXPECT_EQ(file.Load(dir.File("missing.cat")), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(file.Load(dir.File("app.cat")), ERROR_SUCCESS);
    const std::vector<std::u16string> inserts{u"x"};
    std::u16string text;
    ASSERT_EQ(file.Format(1, LANG_ENGLISH_US, inserts, text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"English x");
    // The default language takes a neutral message, else a US English one.
    ASSERT_EQ(file.Format(2, LANG_NEUTRAL, inserts, text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"Neutral x");
    ASSERT_EQ(file.Format(1, LANG_NEUTRAL, inserts, text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"English x");
    // Identifier 2 has only a neutral line, so a US English request finds no language. Identifier
    // 4 is on no line at all and gets the not-found error for the message instead.
    EXPECT_EQ(file.Format(2, LANG_ENGLISH_US, inserts, text), ERROR_RESOURCE_LANG_NOT_FOUND);
    EXPECT_EQ(file.Format(3, LANG_NEUTRAL, inserts, text), ERROR_RESOURCE_LANG_NOT_FOUND);
    EXPECT_EQ(file.Format(4, LANG_NEUTRAL, inserts, text), ERROR_MR_MID_NOT_FOUND);

    HvaTest::WriteFileBytes(dir.File("bad.cat"), "not a catalogue\n");
    EXPECT_EQ(file.Load(dir.File("bad.cat")), ERROR_BAD_EXE_FORMAT);
    EXPECT_EQ(file.Load(dir.Path()), ERROR_GEN_FAILURE);
}

TEST(MessageTables, TypedInsertsTakeTheirConversion)
{
    const std::vector<CFormatArg> inserts{NumberInsert(1536), NumberInsert(4294967295u), TextInsert(u"D:\\Zelkora\\")};
    // !u! writes decimal and !x! writes hex (1536 is 600). !08u! pads to eight digits (00001536),
    // and !.2s! keeps two characters (D:). %4 with only three inserts stays as written, and a %1!
    // with no closing mark writes the insert and keeps the mark as text.
    struct Case {
        const char16_t* pattern;
        const char16_t* expected;
    } cases[] = {
        {u"%1!u! MB of %2!u! on %3!.2s!%0 ignored", u"1536 MB of 4294967295 on D:"},
        {u"%3 %3!s!", u"D:\\Zelkora\\ D:\\Zelkora\\"},
        {u"%1!x!-%1!08u!", u"600-00001536"},
        {u"%4!u! stays, %1! is text", u"%4!u! stays, 1536! is text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatMessageText(c.pattern, inserts), c.expected) << Utf16ToUtf8(c.pattern);
}

TEST(MessageTables, LanguageZeroTakesTheLocalesLanguageBeforeEnglish)
{
    HvaTest::CTempDir dir;
    HvaTest::WriteFileBytes(dir.File("app.cat"), "HVA-MESSAGES\n1\t409\tEnglish\n1\t407\tDeutsch\n");
    CMessageFile file;
    ASSERT_EQ(file.Load(dir.File("app.cat")), ERROR_SUCCESS);
    struct Case {
        const char* all;
        const char* lang;
        DWORD language;
        const char16_t* text;
    } cases[] = {
        {nullptr, "C.UTF-8", 0, u"English"},
        {nullptr, "de_AT.UTF-8", 0x407, u"Deutsch"},
        {"fr_FR.UTF-8", "de_DE.UTF-8", 0x40C, u"English"},
        {nullptr, "pt_BR.UTF-8", 1046, u"English"},
    };
    for (const Case& c : cases) {
        // Each case sets LC_ALL and LANG and clears LC_MESSAGES for its own scope only, so a set
        // LC_ALL decides over LANG, as fr_FR does over de_DE.
        HvaTest::CEnvironmentVariable all("LC_ALL", c.all);
        HvaTest::CEnvironmentVariable messages("LC_MESSAGES", nullptr);
        HvaTest::CEnvironmentVariable lang("LANG", c.lang);
        // C.UTF-8 gives 0 and de_AT gives 0x407, which is the catalogue's German. fr_FR's 0x40C
        // and pt_BR's 1046 have no line for identifier 1, so the neutral request falls back to the
        // English text.
        EXPECT_EQ(ProcessLocaleLanguage(), c.language) << c.lang;
        std::u16string text;
        ASSERT_EQ(file.Format(1, LANG_NEUTRAL, std::vector<std::u16string>{}, text), ERROR_SUCCESS);
        EXPECT_EQ(text, c.text) << c.lang;
    }
}
