// A console reporter that also prints, after the run, the ratio of each
// benchmark's time to its reference benchmark's. A benchmark that stopped with
// an error (a side that did not do the work it was compared on) gets no ratio
// and fails the run.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace HvaBench {

class CRatioReporter : public benchmark::ConsoleReporter {
public:
    // (measured, reference, target ratio or 0)
    struct Pair {
        std::string measured;
        std::string reference;
        double target;
    };
    explicit CRatioReporter(std::vector<Pair> pairs) : m_pairs(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                m_failed = true;
            else
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    bool Failed() const { return m_failed; }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const Pair& p : m_pairs) {
            auto measured = m_times.find(p.measured);
            auto reference = m_times.find(p.reference);
            if (measured == m_times.end() || reference == m_times.end() || reference->second <= 0)
                continue;
            double ratio = measured->second / reference->second;
            std::printf("ratio %-40s / %-40s = %6.2f", p.measured.c_str(), p.reference.c_str(), ratio);
            if (p.target > 0)
                std::printf("  (aim: at most %.2f%s)", p.target, ratio <= p.target ? "" : ", MISSED");
            std::printf("\n");
        }
    }

private:
    std::vector<Pair> m_pairs;
    std::map<std::string, double> m_times;
    bool m_failed = false;
};

// Runs the registered benchmarks and prints the ratios; 1 when one of them
// stopped with an error.
inline int RunWithRatios(int argc, char** argv, std::vector<CRatioReporter::Pair> pairs)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CRatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.Failed() ? 1 : 0;
}

} // namespace HvaBench
