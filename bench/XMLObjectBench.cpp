// Reading and writing data objects against expat alone, and inserting rows
// through the row mapping against SQLite's own prepared inserts.
#include <cstdio>
#include <string>
#include <vector>

#include <expat.h>
#include <wx/init.h>
#include <wx/mstream.h>
#include <wx/wxsqlite3.h>
#include <sqlite3.h>

#include "BenchRatios.h"
#include "rpc/xml/IdObjects.h"
#include "rpc/xml/XMLObject.h"

namespace {

using namespace ZorRpc;

// A data object whose members are registered as named attributes, so the XML reader and writer and
// the row insert all go through the same registrations.
class CBenchItem : public CIdNameObject {
public:
    CBenchItem()
    {
        // Each registration takes the member's address, so reads and writes through the base class
        // land directly in the fields declared below.
        AddAttribute(L"value", &m_Value, L"");
        AddAttribute(L"count", &m_Count, 0, false);
        AddAttribute(L"total", &m_Total, 0, false);
        AddAttribute(L"enabled", &m_Enabled, true);
    }
    const wchar_t* GetElementName() const override { return L"BenchItem"; }
    ZOR_XML_STRING(Value, m_Value)
    ZOR_XML_INT(Count, m_Count)
    ZOR_XML_INT64(Total, m_Total)
    ZOR_XML_BOOL(Enabled, m_Enabled)

private:
    wxString m_Value;
    int m_Count = 0;
    std::int64_t m_Total = 0;
    bool m_Enabled = true;
};

// The child element name matches CBenchItem's element name, so a list written by ToXML can be read
// back by FromXML.
class CBenchItems : public XMLTypedList<CBenchItem> {
public:
    const wchar_t* GetElementName() const override { return L"BenchItems"; }
    const wchar_t* ChildElementName() const override { return L"BenchItem"; }
};

// The document is built on the first call and kept in a function-local static. Later calls return
// the same bytes, and main makes the first call before timing starts. Each value holds "&" and
// "<", so the writer has to escape them and the reader has to unescape them. For example, item 3
// gets name "item number 3", value "value & <21>", count 3, total 3000009 and enabled false.
const std::string& Document()
{
    static const std::string document = [] {
        CBenchItems items;
        for (int i = 1; i <= 10000; ++i) {
            auto* item = new CBenchItem();
            item->SetID(i);
            item->SetName(wxString::Format("item number %d", i));
            item->SetValue(wxString::Format("value & <%d>", i * 7));
            item->SetCount(i % 100);
            item->SetTotal(static_cast<std::int64_t>(i) * 1000003);
            item->SetEnabled(i % 2 == 0);
            items.Append(item);
        }
        wxMemoryOutputStream out;
        items.ToXML(out, 0);
        // The string is sized to the stream's byte count before copying, so it holds exactly the
        // written document.
        std::string bytes(out.GetSize(), '\0');
        out.CopyTo(&bytes[0], bytes.size());
        return bytes;
    }();
    return document;
}

// This is the baseline: expat parses the same bytes with handlers that do nothing, which measures
// the parse alone with no object building. The captureless lambdas convert to the plain function
// pointers that expat takes.
void BM_ExpatEmptyHandlers(benchmark::State& state)
{
    const std::string& document = Document();
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
        // The whole document is passed as one final chunk, and the parse result is not checked.
        XML_Parse(parser, document.data(), static_cast<int>(document.size()), XML_TRUE);
        XML_ParserFree(parser);
    }
    // Reporting the bytes per iteration lets the read and baseline results be compared as
    // throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_ExpatEmptyHandlers)->Unit(benchmark::kMillisecond);

// A new list and a new stream are made on each iteration, so the timing includes creating all
// 10000 objects. A nonzero FromXML result or a wrong item count marks the run as failed.
void BM_ReadObjects(benchmark::State& state)
{
    const std::string& document = Document();
    for (auto _ : state) {
        CBenchItems items;
        wxMemoryInputStream in(document.data(), document.size());
        if (items.FromXML(in) != 0 || items.GetCount() != 10000)
            state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_ReadObjects)->Unit(benchmark::kMillisecond);

// The list is parsed once outside the loop, so only ToXML is timed. DoNotOptimize keeps the output
// size from being discarded.
void BM_WriteObjects(benchmark::State& state)
{
    CBenchItems items;
    wxMemoryInputStream in(Document().data(), Document().size());
    items.FromXML(in);
    for (auto _ : state) {
        wxMemoryOutputStream out;
        items.ToXML(out, 0);
        benchmark::DoNotOptimize(out.GetSize());
    }
}
BENCHMARK(BM_WriteObjects)->Unit(benchmark::kMillisecond);

constexpr int ROWS = 100000;

// The texts of the rows, made once so that both sides time only the inserts.
struct RowTexts {
    std::vector<std::string> names, values;
    std::vector<wxString> wideNames, wideValues;
    // The narrow and wide forms are built from the same text, so both insert benchmarks write
    // identical rows. Row i uses index i - 1.
    RowTexts()
    {
        for (int i = 1; i <= ROWS; ++i) {
            names.push_back("item number " + std::to_string(i));
            values.push_back("value " + std::to_string(i));
            wideNames.push_back(wxString::FromUTF8(names.back().c_str()));
            wideValues.push_back(wxString::FromUTF8(values.back().c_str()));
        }
    }
};

const RowTexts& Texts()
{
    static const RowTexts texts;
    return texts;
}
// Both SQLite benchmarks use this schema. Because id is INTEGER PRIMARY KEY, binding NULL to it
// lets SQLite assign the row id.
const char* const CREATE = "CREATE TABLE BenchItems (id INTEGER PRIMARY KEY, name TEXT, value TEXT, count INTEGER, "
                           "total INTEGER, enabled INTEGER)";

// Each iteration opens a new in-memory database and inserts all rows in one transaction. A single
// prepared statement is reused, with reset between steps.
void BM_SqliteRawInsert(benchmark::State& state)
{
    const RowTexts& texts = Texts();
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, CREATE, nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO [BenchItems] (name,value,count,total,enabled,id) VALUES (?,?,?,?,?,?);", -1,
                           &statement, nullptr);
        for (int i = 1; i <= ROWS; ++i) {
            // SQLITE_TRANSIENT makes SQLite copy the text before the call returns.
            sqlite3_bind_text(statement, 1, texts.names[i - 1].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 2, texts.values[i - 1].c_str(), -1, SQLITE_TRANSIENT);
            // For i = 5 the row gets count 5, total 5000015 and enabled 1, the same values the
            // object benchmark writes.
            sqlite3_bind_int(statement, 3, i % 100);
            sqlite3_bind_int64(statement, 4, static_cast<sqlite3_int64>(i) * 1000003);
            sqlite3_bind_int(statement, 5, i % 2);
            sqlite3_bind_null(statement, 6);
            sqlite3_step(statement);
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
}
BENCHMARK(BM_SqliteRawInsert)->Unit(benchmark::kMillisecond);

// The same rows go through the row mapping. One item is reused, and between inserts only its
// setters change. The statement is prepared once from the item's insert text.
void BM_SQLInsertRows(benchmark::State& state)
{
    const RowTexts& texts = Texts();
    for (auto _ : state) {
        wxSQLite3Database db;
        db.Open(":memory:");
        db.ExecuteUpdate(CREATE);
        db.Begin();
        CBenchItem item;
        CSqlStatement statement(db, item.GetSQLInsertStatement());
        for (int i = 1; i <= ROWS; ++i) {
            item.SetName(texts.wideNames[i - 1]);
            item.SetValue(texts.wideValues[i - 1]);
            item.SetCount(i % 100);
            item.SetTotal(static_cast<std::int64_t>(i) * 1000003);
            item.SetEnabled(i % 2 == 0);
            item.SQLInsert(statement);
        }
        db.Commit();
    }
}
BENCHMARK(BM_SQLInsertRows)->Unit(benchmark::kMillisecond);

} // namespace

// The wxInitializer has to outlive every benchmark, because they all use wxString and wx streams.
int main(int argc, char** argv)
{
    wxInitializer wx;
    // The inputs are made before any timing starts.
    Document();
    // The row texts are also built here, so no benchmark times their construction.
    Texts();
    return HvaBench::RunWithRatios(argc, argv,
                                   {{"BM_ReadObjects", "BM_ExpatEmptyHandlers", 1.8},
                                    {"BM_WriteObjects", "BM_ExpatEmptyHandlers", 0},
                                    {"BM_SQLInsertRows", "BM_SqliteRawInsert", 1.3}});
}
