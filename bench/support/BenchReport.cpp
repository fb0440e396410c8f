#include "BenchReport.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace lm::bench {
namespace {

class CapturingReporter : public benchmark::ConsoleReporter {
  public:
    // Colours only on a terminal, so that a log or a pipe gets plain lines.
    explicit CapturingReporter(Results& results)
        : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular),
          mResults(results) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                std::fprintf(stderr, "bench: %s failed: %s\n", run.benchmark_name().c_str(),
                             run.error_message.c_str());
                mFailed = true;
                continue;
            }
            mResults.add(run);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    bool failed() const { return mFailed; }

  private:
    Results& mResults;
    bool mFailed = false;
};

const char* verdict(const Row& row, double ratio) {
    switch (row.goal) {
        case Goal::kNone:
            return "-";
        case Goal::kRatioAtMost:
            return ratio <= row.limit ? "met" : "NOT MET";
        case Goal::kRatioAtLeast:
            return ratio >= row.limit ? "met" : "NOT MET";
        case Goal::kValueAtMost:
            return row.ours <= row.limit ? "met" : "NOT MET";
    }
    return "-";
}

std::string goalText(const Row& row) {
    char text[64];
    switch (row.goal) {
        case Goal::kNone:
            return "-";
        case Goal::kRatioAtMost:
            std::snprintf(text, sizeof text, "ratio <= %.2f", row.limit);
            break;
        case Goal::kRatioAtLeast:
            std::snprintf(text, sizeof text, "ratio >= %.2f", row.limit);
            break;
        case Goal::kValueAtMost:
            std::snprintf(text, sizeof text, "<= %.6g %s", row.limit, row.unit.c_str());
            break;
    }
    return text;
}

}  // namespace

void Results::add(const benchmark::BenchmarkReporter::Run& run) {
    if (run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate) {
        if (run.aggregate_name == "median") {
            mRuns[run.run_name.str()] = run;
        }
        return;
    }
    mRuns.emplace(run.run_name.str(), run);
}

const benchmark::BenchmarkReporter::Run& Results::find(const std::string& name) const {
    auto entry = mRuns.find(name);
    if (entry == mRuns.end()) {
        std::string known;
        for (const auto& [runName, run] : mRuns) {
            known += " " + runName;
        }
        throw std::runtime_error("no benchmark named " + name + "; measured:" + known);
    }
    return entry->second;
}

bool Results::has(const std::string& name) const {
    return mRuns.count(name) != 0;
}

double Results::nanosPerIteration(const std::string& name) const {
    const auto& run = find(name);
    return run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

double Results::counter(const std::string& name, const std::string& counterName) const {
    const auto& run = find(name);
    auto entry = run.counters.find(counterName);
    if (entry == run.counters.end()) {
        throw std::runtime_error(name + " has no counter " + counterName);
    }
    return entry->second.value;
}

Results run(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        std::exit(1);
    }
    Results results;
    CapturingReporter reporter(results);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.failed()) {
        std::exit(1);
    }
    return results;
}

Results run(int argc, char** argv, const std::vector<std::string>& defaults) {
    std::vector<std::string> texts(defaults);
    std::vector<char*> args;
    args.push_back(argv[0]);
    for (std::string& text : texts) {
        args.push_back(text.data());
    }
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    return run(static_cast<int>(args.size() - 1), args.data());
}

void report(const Row& row) {
    bool hasBaseline = row.goal != Goal::kValueAtMost && row.baseline > 0;
    double ratio = hasBaseline ? row.ours / row.baseline : NAN;
    char ours[32], baseline[32], ratioText[32];
    std::snprintf(ours, sizeof ours, "%.4g %s", row.ours, row.unit.c_str());
    std::snprintf(baseline, sizeof baseline, hasBaseline ? "%.4g %s" : "-", row.baseline,
                  row.unit.c_str());
    std::snprintf(ratioText, sizeof ratioText, hasBaseline ? "%.2f" : "-", ratio);
    std::string line = row.name + "\t" + ours + "\t" + baseline + "\t" + ratioText + "\t" +
                       goalText(row) + "\t" + verdict(row, ratio);
    std::printf("report: %s\n", line.c_str());
    if (const char* path = std::getenv("LM_BENCH_REPORT")) {
        if (FILE* file = std::fopen(path, "a")) {
            std::fprintf(file, "%s\n", line.c_str());
            std::fclose(file);
        }
    }
}

}  // namespace lm::bench
