// Reading and writing a large security configuration against expat alone on
// the same bytes.
#include <malloc.h>

#include <string>

#include <expat.h>
#include <wx/init.h>
#include <wx/mstream.h>

#include "BenchRatios.h"
#include "rpc/config/SecurityConfiguration.h"

namespace {

using namespace ZorRpc;

// The count of packet filters in the full document, and also the divisor that turns
// BM_PacketFilterMemory's heap growth into bytes per filter.
constexpr int PACKET_FILTERS = 5000;

wxString PacketFilters()
{
    wxString text = "<PacketFilters>";
    for (int i = 1; i <= PACKET_FILTERS; ++i)
        text << wxString::Format("<PacketFilter id=\"%d\" name=\"Allow port %d\" filterAction=\"1\" packetDirection=\"1\">"
                                 "<SourceInfo ipType=\"1\" ip=\"10.0.%d.%d\"/><DestInfo portType=\"1\" ports=\"%d\"/>"
                                 "<Flags/></PacketFilter>",
                                 i, i, i / 250, i % 250, 1000 + i);
    return text + "</PacketFilters>";
}

// 5,000 packet filters, 5,000 payload filters and 500 integrity rules.
const std::string& Document()
{
    // Built once, on the first call, and kept for every benchmark. The hand-made text is read into
    // a CSecurityConfiguration and written out again, so each side parses the bytes exactly as
    // ToXML produces them.
    static const std::string document = [] {
        wxString text = "<SecurityConfiguration>" + PacketFilters();
        text << "<PayloadFilter2s>";
        for (int i = 1; i <= 5000; ++i)
            text << wxString::Format("<PayloadFilter2 id=\"%d\" name=\"Rule %d\" connectionTypeId=\"%d\" priority=\"2\" "
                                     "severity=\"3\" identifier=\"10%05d\" rules=\"cnVsZSB0ZXh0IG51bWJlciAlZA==\"/>",
                                     i, i, i % 20, i);
        text << "</PayloadFilter2s><IntegrityRules>";
        for (int i = 1; i <= 500; ++i)
            text << wxString::Format("<IntegrityRule id=\"%d\" name=\"Integrity %d\" severity=\"2\"><FileSet base=\"/etc/app%d\">"
                                     "<Include key=\"*.conf\"/></FileSet></IntegrityRule>",
                                     i, i, i);
        text << "</IntegrityRules></SecurityConfiguration>";
        CSecurityConfiguration configuration;
        configuration.FromXML(text);
        wxMemoryOutputStream out;
        configuration.ToXML(out, 0);
        // The string is sized to the stream's length first, so CopyTo fills it in place.
        std::string bytes(out.GetSize(), '\0');
        out.CopyTo(&bytes[0], bytes.size());
        return bytes;
    }();
    return document;
}

// The reference: expat with element handlers that do nothing. It gives the cost of the parse
// alone, with no objects built.
void BM_ExpatConfiguration(benchmark::State& state)
{
    const std::string& document = Document();
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
        XML_Parse(parser, document.data(), static_cast<int>(document.size()), XML_TRUE);
        XML_ParserFree(parser);
    }
}
BENCHMARK(BM_ExpatConfiguration)->Unit(benchmark::kMillisecond);

void BM_ReadConfiguration(benchmark::State& state)
{
    const std::string& document = Document();
    for (auto _ : state) {
        CSecurityConfiguration configuration;
        wxMemoryInputStream in(document.data(), document.size());
        // A non-zero result or a count other than 5000 marks the run failed, so a partial read
        // cannot pass as a fast one.
        if (configuration.FromXML(in) != 0 || configuration.m_PacketFilters.GetCount() != 5000)
            state.SkipWithError("parse failed");
    }
}
BENCHMARK(BM_ReadConfiguration)->Unit(benchmark::kMillisecond);

void BM_WriteConfiguration(benchmark::State& state)
{
    // Read once, outside the loop, so only ToXML into a fresh memory stream is timed.
    CSecurityConfiguration configuration;
    wxMemoryInputStream in(Document().data(), Document().size());
    configuration.FromXML(in);
    for (auto _ : state) {
        wxMemoryOutputStream out;
        configuration.ToXML(out, 0);
        benchmark::DoNotOptimize(out.GetSize());
    }
}
BENCHMARK(BM_WriteConfiguration)->Unit(benchmark::kMillisecond);

size_t HeapInUse()
{
    // The heap in use, from glibc: bytes in allocated chunks (uordblks) plus blocks mapped on
    // their own (hblkhd).
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The heap that a read packet filter holds with its children, measured around
// the read of the packet-filter list alone.
void BM_PacketFilterMemory(benchmark::State& state)
{
    // Only the packet-filter list, so the heap growth belongs to the filters alone.
    const std::string document = PacketFilters().utf8_string();
    for (auto _ : state) {
        size_t before = HeapInUse();
        auto* filters = new CPacketFilters();
        wxMemoryInputStream in(document.data(), document.size());
        if (filters->FromXML(in) != 0 || filters->GetCount() != PACKET_FILTERS)
            state.SkipWithError("parse failed");
        // Taken before the delete, so it counts the filters and their children. For example,
        // 10,000,000 bytes of growth gives 2,000 per filter.
        state.counters["bytes_per_filter"] = static_cast<double>(HeapInUse() - before) / PACKET_FILTERS;
        delete filters;
    }
}
BENCHMARK(BM_PacketFilterMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    wxInitializer wx;
    // Builds the document before any run, so no benchmark pays for it.
    Document();
    // Read and write are each set against expat's bare parse of the same bytes, with a ratio of
    // 2.0 for both.
    return HvaBench::RunWithRatios(argc, argv,
                                   {{"BM_ReadConfiguration", "BM_ExpatConfiguration", 2.0},
                                    {"BM_WriteConfiguration", "BM_ExpatConfiguration", 2.0}});
}
