/*
 * Runs the registered benchmark cases, stores their individual runs by case name, and turns chosen
 * figures into report rows with a verdict. run() hands Google Benchmark a reporter that copies
 * each successful repetition into Results. The caller then asks Results for a counter, a time or a
 * ratio, each reduced to a Spread over the repetitions, fills a Row and passes it to report(). A
 * missing figure travels as an invalid Spread or a NaN and ends up as "-", whereas an unknown case
 * or counter name throws.
 */
#include "BenchReport.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace lm::bench {
namespace {

// Holds a reference to the Results it fills, so that object must outlive the reporter.
class CapturingReporter : public benchmark::ConsoleReporter {
  public:
    // Colours only on a terminal, so that a log or a pipe gets plain lines.
    explicit CapturingReporter(Results& results)
        : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular),
          mResults(results) {}

    // Every single run is kept; the console shows a repeated case by its aggregates only.
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            // A failed run is neither stored nor shown, but the remaining cases still run; run()
            // checks the flag at the end.
            if (run.error_occurred) {
                std::fprintf(stderr, "bench: %s failed: %s\n", run.benchmark_name().c_str(),
                             run.error_message.c_str());
                mFailed = true;
                continue;
            }
            // Aggregates such as the mean are not stored, or they would count as extra repetitions
            // in a Spread. With five repetitions, five runs are stored and only the aggregates are
            // printed.
            if (run.run_type == Run::RT_Iteration) {
                mResults.add(run);
                if (run.repetitions > 1) {
                    continue;
                }
            }
            shown.push_back(run);
        }
        if (!shown.empty()) {
            ConsoleReporter::ReportRuns(shown);
        }
    }

    bool failed() const { return mFailed; }

  private:
    Results& mResults;
    bool mFailed = false;
};

// NaN stands for "no ratio": a side is missing or the divisor is zero. ratioText() prints it as
// "-", and since comparisons with NaN are false, a ratio goal then reads "NOT MET".
double ratio(const Spread& a, const Spread& b) {
    return a.valid && b.valid && b.median != 0 ? a.median / b.median : NAN;
}

// Ours / baseline as the row's verdict reads it.
double baselineRatio(const Row& row) {
    // The two ways can differ. With ours 10, 20, 30 and baseline 10, 10, 30, the paired ratios are
    // 1, 2, 1 with median 1, but median over median is 20 / 10 = 2.
    return row.ratio.valid ? row.ratio.median : ratio(row.ours, row.baseline);
}

// Zero marks a row that is no percentile, so it passes; 999 samples are too few and 1000 are
// enough.
bool fewSamples(const Row& row) {
    return row.samples != 0 && row.samples < kMinSamples;
}

const char* verdict(const Row& row) {
    // Comes before the goal, so a thin percentile row says so even when it has no goal.
    if (fewSamples(row)) {
        return "FEW SAMPLES";
    }
    const double r = baselineRatio(row);
    switch (row.goal) {
        case Goal::kNone:
            return "-";
        case Goal::kRatioAtMost:
            return r <= row.target ? "met" : "NOT MET";
        case Goal::kRatioAtLeast:
            return r >= row.target ? "met" : "NOT MET";
        case Goal::kValueAtMost:
            // Validity is tested because an invalid Spread has median 0, which would meet any
            // target of zero or more.
            return row.ours.valid && row.ours.median <= row.target ? "met" : "NOT MET";
    }
    return "-";
}

// A target of 1.3 gives "ratio <= 1.30"; a value target of 1.5 with unit "us" gives "<= 1.5 us". A
// very long unit is cut to fit the buffer.
std::string goalText(const Row& row) {
    char text[64];
    switch (row.goal) {
        case Goal::kNone:
            return "-";
        case Goal::kRatioAtMost:
            std::snprintf(text, sizeof text, "ratio <= %.2f", row.target);
            break;
        case Goal::kRatioAtLeast:
            std::snprintf(text, sizeof text, "ratio >= %.2f", row.target);
            break;
        case Goal::kValueAtMost:
            std::snprintf(text, sizeof text, "<= %.6g%s%s", row.target, row.unit.empty() ? "" : " ",
                          row.unit.c_str());
            break;
    }
    return text;
}

// "median unit", or "median [min, max] unit" when the repetitions differ.
std::string figureText(const Spread& spread, const std::string& unit) {
    if (!spread.valid) {
        return "-";
    }
    char text[96];
    const char* space = unit.empty() ? "" : " ";
    // Exact comparison works here: after a single run both ends are copies of one value. A spread
    // of 1.2, 1.5, 2 in "us" prints as "1.5 [1.2, 2] us".
    if (spread.min == spread.max) {
        std::snprintf(text, sizeof text, "%.4g%s%s", spread.median, space, unit.c_str());
    } else {
        std::snprintf(text, sizeof text, "%.4g [%.4g, %.4g]%s%s", spread.median, spread.min,
                      spread.max, space, unit.c_str());
    }
    return text;
}

std::string ratioText(double r) {
    if (std::isnan(r)) {
        return "-";
    }
    char text[32];
    // From 100 up, whole digits are used because %.3g would turn 1234 into 1.23e+03.
    std::snprintf(text, sizeof text, r >= 100 ? "%.0f" : "%.3g", r);
    return text;
}

}  // namespace

// Takes a copy because it sorts. For 4, 1, 3, 2 the sorted middle pair is 2 and 3, so the median
// is 2.5; no values give an invalid Spread.
Spread Spread::of(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back(), true};
}

// Expects a positive divisor, since a negative one would leave min above max. An invalid Spread
// stays invalid.
Spread Spread::operator/(double divisor) const {
    return valid ? Spread{min / divisor, median / divisor, max / divisor, true} : Spread{};
}

Spread Spread::operator*(double factor) const {
    return valid ? Spread{min * factor, median * factor, max * factor, true} : Spread{};
}

void Results::add(const benchmark::BenchmarkReporter::Run& run) {
    // run_name is the same for all repetitions of a case, so they gather under one key.
    mRuns[run.run_name.str()].push_back(run);
}

// Throws with the list of measured names, which helps when a filter or a changed argument altered
// the name. Use has() first for a case that may not have run.
const std::vector<benchmark::BenchmarkReporter::Run>& Results::find(const std::string& name) const {
    auto entry = mRuns.find(name);
    if (entry == mRuns.end()) {
        std::string known;
        for (const auto& each : mRuns) {
            known += " " + each.first;
        }
        throw std::runtime_error("no benchmark named " + name + "; measured:" + known);
    }
    return entry->second;
}

bool Results::has(const std::string& name) const {
    return mRuns.count(name) != 0;
}

Spread Results::nanosPerIteration(const std::string& name) const {
    std::vector<double> values;
    for (const auto& run : find(name)) {
        // The adjusted time is per iteration in the case's own unit, and the multiplier is units
        // per second. For 2 microseconds: 2 * 1e9 / 1e6 = 2000.
        values.push_back(run.GetAdjustedRealTime() * 1e9 /
                         benchmark::GetTimeUnitMultiplier(run.time_unit));
    }
    return Spread::of(values);
}

// One repetition without the counter is enough to throw. reportPercentiles() relies on this,
// through least(), to detect a case without a limit.
Spread Results::counter(const std::string& name, const std::string& counterName) const {
    std::vector<double> values;
    for (const auto& run : find(name)) {
        auto entry = run.counters.find(counterName);
        if (entry == run.counters.end()) {
            throw std::runtime_error(name + " has no counter " + counterName);
        }
        values.push_back(entry->second.value);
    }
    return Spread::of(values);
}

Spread Results::ratio(const std::string& name, const std::string& a, const std::string& b) const {
    std::vector<double> values;
    for (const auto& run : find(name)) {
        auto top = run.counters.find(a);
        auto bottom = run.counters.find(b);
        if (top == run.counters.end() || bottom == run.counters.end()) {
            throw std::runtime_error(name + " lacks the counter " + a + " or " + b);
        }
        // Repetitions with a zero divisor are left out. If none remain the result is invalid, and
        // baselineRatio() falls back to the medians.
        if (bottom->second.value != 0) {
            values.push_back(top->second.value / bottom->second.value);
        }
    }
    return Spread::of(values);
}

uint64_t Results::least(const std::string& name, const std::string& counterName) const {
    // Counters are doubles, so rounding keeps a count such as 999.9999 from being cut to 999.
    return static_cast<uint64_t>(std::llround(counter(name, counterName).min));
}

Results run(int argc, char** argv) {
    // Initialize removes the flags it recognises from argc and argv, so whatever is left is an
    // error.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        std::exit(1);
    }
    Results results;
    CapturingReporter reporter(results);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Tested after all cases have run, so each failure has been printed before the exit.
    if (reporter.failed()) {
        std::exit(1);
    }
    return results;
}

Results run(int argc, char** argv, const std::vector<std::string>& defaults) {
    // Google Benchmark takes non-const char pointers, hence the copies. args points into these
    // strings, so texts must not change or go away before the inner run() returns.
    std::vector<std::string> texts(defaults);
    std::vector<char*> args;
    args.push_back(argv[0]);
    for (std::string& text : texts) {
        args.push_back(text.data());
    }
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    // Ends the list as argv does and is not counted. Two defaults and one program argument make
    // five entries and an argc of 4.
    args.push_back(nullptr);
    return run(static_cast<int>(args.size() - 1), args.data());
}

// Fields are separated by tabs, so a name or unit must not contain one.
void report(const Row& row) {
    const std::string samples = row.samples != 0 ? std::to_string(row.samples) : "-";
    const std::string line =
        row.name + "\t" + figureText(row.ours, row.unit) + "\t" +
        figureText(row.baseline, row.unit) + "\t" + figureText(row.limit, row.unit) + "\t" +
        ratioText(baselineRatio(row)) + "\t" + ratioText(ratio(row.ours, row.limit)) + "\t" +
        samples + "\t" + goalText(row) + "\t" + verdict(row);
    std::printf("report: %s\n", line.c_str());
    if (const char* path = std::getenv("LM_BENCH_REPORT")) {
        // Opened for appending and closed again for each row, so several programs can add to one
        // file in turn. If it cannot be opened, the row still appears on stdout.
        if (FILE* file = std::fopen(path, "a")) {
            std::fprintf(file, "%s\n", line.c_str());
            std::fclose(file);
        }
    }
}

}  // namespace lm::bench
