/*
 * Checks each configured feature in a forked process of its own and prints one table of hook
 * times, budgets and problems. PluginCheck::run() reads the configurations and forks; in the
 * child, childMain() loads the module and ChildDriver sends it hints and judges the JSON dump,
 * while in the parent ChildWatch reads the child's tab-separated lines under a deadline. A child
 * that hangs or dies therefore costs only its own feature's results. The two sides share nothing
 * but the line format, so what report() sends and what ChildWatch::line() accepts must change
 * together.
 */
#include "PluginCheck.h"

#include <cutils/properties.h>
#include <fcntl.h>
#include <json/value.h>
#include <lm/FeatureXML.h>
#include <lm/HintIds.h>
#include <lm_host_platform.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <set>
#include <sstream>
#include <thread>

#include "DumpReader.h"
#include "ErrnoText.h"
#include "FeedbackRoutes.h"
#include "Hex.h"
#include "HostRoot.h"
#include "ModuleLoader.h"
#include "NorvMsg.h"
#include "ThreadCensus.h"

namespace lm::host {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kConfigSuffix[] = ".xml";  // start-up takes every name that contains it
constexpr char kEnableKey[] = "Enable";

// Budget names, as --budget takes them; "stop" is the time idle work may take after its stop flag.
constexpr char kConstructor[] = "constructor";
constexpr char kRunAsync[] = "runAsync";
constexpr char kCollect[] = "collect";
constexpr char kHandleMeterData[] = "handleMeterData";
constexpr char kRunAsyncIdle[] = "runAsyncIdle";
constexpr char kRunAsyncPeriodic[] = "runAsyncPeriodic";
constexpr char kGetData[] = "getData";
constexpr char kExit[] = "exit";
constexpr char kStop[] = "stop";

// A hook that runs this many times its budget (and at least the floor) is taken as never
// returning.
constexpr int kHangFactor = 10;
constexpr milliseconds kHangFloor(2000);
// Start-up reads the boot property every 100 ms and opens every feature's database.
constexpr milliseconds kStartUpLimit(10000);
// One periodic run is waited for this long; a longer period is not a fault.
constexpr milliseconds kPeriodicWait(2000);
// Display on follows display off after this long: the idle work runs when its stop flag rises.
constexpr milliseconds kIdleStopAfter(50);
constexpr milliseconds kShutdownLimit(5000);
// A thread that ended in the shutdown may stay listed this long while it is reaped (longer under
// an emulator); one still there after it was left behind.
constexpr milliseconds kThreadReapGrace(1000);
// What the parent adds to a step's own limit before it gives the child up.
constexpr milliseconds kParentMargin(3000);
constexpr milliseconds kPollInterval(5);
// The watchdog names the hooks that hold a join of shutdown after this long.
constexpr char kWatchdogThresholdMs[] = "1000";
constexpr int kDefaultQueueLimit = 25;
constexpr size_t kMaxLogLine = 2000;  // a longer log line is cut so that its pipe write stays whole
// The longest the parent waits for the child's next line outside a step; every wait of the child
// between steps is bounded by its own, shorter limit.
constexpr milliseconds kSilenceLimit(60000);
constexpr size_t kLogLinesShown = 40;

// Microseconds as milliseconds with one decimal: 1260 gives "1.3". The budget tests compare the
// microseconds themselves, so 20001 against 20 ms fails although its text reads "20.0".
std::string milliText(uint64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(us) / 1000.0);
    return text;
}

// With a budget of 20 ms the factor gives 200, so the floor of 2000 ms holds; a budget of 500 ms
// gives 5000.
milliseconds hangLimit(int budgetMs) {
    return std::max(kHangFloor, milliseconds(static_cast<int64_t>(budgetMs) * kHangFactor));
}

// One configured feature, as start-up would read it.
struct ConfiguredFeature {
    std::string file;
    std::string name;
    FeatureInfo info;
};

// One line of the table.
struct Row {
    std::string feature;
    std::string hook;
    // "-" stands for a value that was not measured. In `calls` it means more: verdict() and
    // addRow() both use it to recognize a row without measurements.
    std::string calls = "-";
    std::string p50 = "-";
    std::string p99 = "-";
    std::string max = "-";
    std::string budget = "-";
    std::string exceptions = "-";
    std::string stop = "-";
    std::string cycles = "-";
    std::string lost = "-";
    std::string refused = "-";
    std::string threads = "-";
    std::vector<std::string> problems;
    std::vector<std::string> notes;

    std::string verdict() const {
        // A row of a step that never ran (after a hook that never returned) has no calls.
        const bool skipped = problems.empty() && calls == "-" && !notes.empty();
        // Problems hide the notes: a row with both shows only the problems. A row with calls and a
        // note reads "ok: " and the note.
        std::string text = !problems.empty() ? "FAIL" : skipped ? "skipped" : "ok";
        const std::vector<std::string>& why = problems.empty() ? notes : problems;
        for (size_t i = 0; i < why.size(); ++i) {
            text += (i == 0 ? ": " : "; ") + why[i];
        }
        return text;
    }
};

// The fields of a row as one tab-separated pipe line, and back.
std::vector<std::string Row::*> rowFields() {
    // This order is both the order on the pipe and the order of the table's columns. A new field
    // needs a heading at the same place in printTable(), whose last heading, VERDICT, is computed
    // and not a field.
    return {&Row::feature, &Row::hook,    &Row::calls,      &Row::p50,  &Row::p99,
            &Row::max,     &Row::budget,  &Row::exceptions, &Row::stop, &Row::cycles,
            &Row::lost,    &Row::refused, &Row::threads};
}

// Takes the three separators of the pipe format out of a text: tab between fields, newline between
// lines and \x1f between the items of a list. Left in, a tab in an exception's message would shift
// the fields after it and decodeRow() would refuse the row.
std::string clean(std::string text) {
    std::replace(text.begin(), text.end(), '\t', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\x1f', ' ');
    return text;
}

// A line has 16 parts: the word "row", the 13 fields, the problems and the notes. The last two are
// lists packed into one part each.
std::string encodeRow(const Row& row) {
    std::string line = "row";
    for (auto field : rowFields()) {
        line += "\t" + clean(row.*field);
    }
    auto list = [](const std::vector<std::string>& items) {
        std::string joined;
        for (size_t i = 0; i < items.size(); ++i) {
            joined += (i == 0 ? "" : "\x1f") + clean(items[i]);
        }
        return joined;
    };
    return line + "\t" + list(row.problems) + "\t" + list(row.notes);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    // getline does not report an empty last part, so it is added here: "a\t" gives "a" and "". A
    // row without notes ends in a tab and would otherwise come out with 15 parts instead of 16.
    if (!text.empty() && text.back() == separator) {
        parts.emplace_back();
    }
    return parts;
}

bool decodeRow(const std::string& line, Row& row) {
    std::vector<std::string> parts = split(line, '\t');
    const auto fields = rowFields();
    // The count is checked before anything is stored, so a refused line leaves `row` as it was.
    if (parts.size() != fields.size() + 3 || parts[0] != "row") {
        return false;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        row.*fields[i] = parts[i + 1];
    }
    for (const std::string& problem : split(parts[fields.size() + 1], '\x1f')) {
        if (!problem.empty()) {
            row.problems.push_back(problem);
        }
    }
    for (const std::string& note : split(parts[fields.size() + 2], '\x1f')) {
        if (!note.empty()) {
            row.notes.push_back(note);
        }
    }
    return true;
}

// ---- The child: drives one feature through the loaded module. ----

int gReportFd = -1;

// One line to the parent; whole, since a pipe write of at most PIPE_BUF bytes is not split.
void report(std::string line) {
    line += '\n';
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(gReportFd, line.data() + done, line.size() - done);
        // A signal that arrives before anything was written is no failure, so the write is tried
        // again. After any other error the rest of the line is dropped, as the pipe is the only
        // way to tell the parent.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// What the exit handler needs; set before the module is loaded.
struct ExitWatch {
    ThreadCensus::Threads threadsBefore;
    Row row;
    Clock::time_point exitBegan;
};
// The object it points to is not freed, because reportShutdown() still reads it while the process
// is exiting.
ExitWatch* gExitWatch = nullptr;

// Runs among the exit handlers after the module's shutdown (it was registered before the module
// was loaded): the threads that outlived the module and the time the shutdown took.
void reportShutdown() {
    if (gExitWatch == nullptr) {
        return;
    }
    Row& row = gExitWatch->row;
    // The time is taken before the threads are counted, as that count is given a grace time which
    // must not appear as shutdown time.
    const auto took =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - gExitWatch->exitBegan)
            .count();
    row.calls = "1";
    row.max = milliText(static_cast<uint64_t>(took));
    const std::vector<std::string> left =
        ThreadCensus().leftSince(gExitWatch->threadsBefore, kThreadReapGrace);
    row.threads = std::to_string(left.size());
    if (!left.empty()) {
        std::string names;
        for (const std::string& name : left) {
            names += (names.empty() ? "\"" : ", \"") + name + "\"";
        }
        row.problems.push_back(std::to_string(left.size()) +
                               " thread(s) left after exit: " + names);
    }
    report(encodeRow(row));
    // This is the last line of a normal check. The parent takes a bad exit status that follows it
    // as a fault of the exit, not of the step before.
    report("done");
}

class ChildDriver {
  public:
    ChildDriver(const ConfiguredFeature& feature, const ModuleEntryPoints& module,
                const HostRoot& root, const PluginBudgets& budgets)
        : mFeature(feature), mModule(module), mRoot(root), mBudgets(budgets) {}

    // Every step, then the rows of the table; a hook that never returned ends the process here,
    // else the exit row is completed by the exit handler after the module's shutdown.
    void drive(Row& exitRow);

  private:
    // The reference points into mDump and is stale after the next refresh(). A feature missing
    // from the dump reads as a null value, which callers test with isObject() or read as 0 and
    // false.
    const Json::Value& feature() const { return mDump["features"][mFeature.name]; }
    bool refresh();
    uint64_t number(std::initializer_list<const char*> path);
    std::string running(const char* hook);
    // Polls the dump until `done` holds or `limit` passes; false at the limit.
    bool waitUntil(milliseconds limit, const std::function<bool()>& done);
    int submit(uint32_t id, int type, const std::string& text);

    bool startUp();
    void sendTriggers();
    void runCycles();
    void burst();
    void idle();
    void periodic();
    void feedback();
    bool drained(uint64_t stored);
    bool waitDrained(uint64_t stored, const std::string& what);
    std::vector<Row> rows();

    void problem(const char* hook, const std::string& text) { mProblems[hook].push_back(text); }
    void note(const char* hook, const std::string& text) { mNotes[hook].push_back(text); }

    // The four references are not copies: what they name must outlive the driver.
    const ConfiguredFeature& mFeature;
    const ModuleEntryPoints& mModule;
    const HostRoot& mRoot;
    const PluginBudgets& mBudgets;
    Json::Value mDump;
    // Problems and notes are gathered by hook name during the steps and joined to the measured
    // values only in rows(), so a text filed under a hook that gets no row there is not shown.
    std::map<std::string, std::vector<std::string>> mProblems;
    std::map<std::string, std::vector<std::string>> mNotes;
    bool mStarted = false;  // the module is ready with the feature
    bool mHung = false;     // a hook never returned: later steps would only wait for it
    uint64_t mExpectedCycles = 0;
    // Above 0, it makes rows() add the getData row.
    size_t mFeedbackQuestions = 0;
    int mApp = 0;
};

bool ChildDriver::refresh() {
    std::string error;
    Json::Value document;
    if (!DumpReader::captureJson(mModule, document, error)) {
        // After a failed capture mDump keeps the previous document, so a caller that ignores the
        // result goes on with older numbers.
        report("log\tlmhost: " + error);
        return false;
    }
    mDump = document;
    return true;
}

uint64_t ChildDriver::number(std::initializer_list<const char*> path) {
    const Json::Value* node = &feature();
    for (const char* member : path) {
        node = &(*node)[member];
    }
    // A missing member gives 0. Waits for a counter to rise therefore run into their limit when
    // the counter is absent, instead of succeeding by mistake.
    return node->isIntegral() ? node->asUInt64() : 0;
}

// The dump's "<hook>[ of meter M] of feature F running for N ms" line for this feature, or empty.
std::string ChildDriver::running(const char* hook) {
    // The " of " after the hook keeps "runAsync" from matching a line of "runAsyncIdle", and the "
    // running for " after the name keeps feature "KO" from matching "KOVA". The lines come from
    // the last dump taken, so call this after a refresh() or a wait.
    const std::string prefix = std::string(hook) + " of ";
    const std::string owner = " of feature " + mFeature.name + " running for ";
    for (const Json::Value& line : mDump["module"]["runningHooks"]) {
        std::string text = line.asString();
        if (text.compare(0, prefix.size(), prefix) == 0 && text.find(owner) != std::string::npos) {
            return text;
        }
    }
    return std::string();
}

bool ChildDriver::waitUntil(milliseconds limit, const std::function<bool()>& done) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        // The condition is tested before the clock, so it gets at least one look however short the
        // limit is. A dump that could not be captured counts as "not yet".
        if (refresh() && done()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

int ChildDriver::submit(uint32_t id, int type, const std::string& text) {
    norv_msg_t message{};
    message.size = norv_msg_t::kSize;
    message.asyncId = id;
    message.asyncType = type;
    // At most kTextSize - 1 bytes are copied, so the last byte of the zeroed field stays NUL and a
    // longer text is cut.
    std::memcpy(message.text, text.data(), std::min(text.size(), norv_msg_t::kTextSize - 1));
    return mModule.submitRequest(&message);
}

bool ChildDriver::startUp() {
    const int budget = mBudgets.of(kConstructor);
    // Tells the parent how long this step may last. With the default budget that is 10000 + 5000
    // ms, and the parent adds its margin of 3000, so the child reaches its own limit first and can
    // name the hook.
    report("begin\t" + std::string(kConstructor) + "\tstart-up\t" +
           std::to_string((kStartUpLimit + hangLimit(budget)).count()));
    const bool ended = waitUntil(kStartUpLimit + hangLimit(budget), [this] {
        const std::string phase = mDump["module"]["phase"].asString();
        return phase == "ready" || phase == "not ready";
    });
    report("end");
    if (!ended) {
        const std::string hook = running(kConstructor);
        problem(kConstructor, hook.empty() ? "start-up did not end" : hook + ": never returned");
        // Set even when the dump names no hook, so that drive() leaves without a shutdown that
        // could block in the same way.
        mHung = true;
        return false;
    }
    if (mDump["module"]["phase"].asString() != "ready") {
        problem(kConstructor, "start-up ended without features (see the log)");
        return false;
    }
    // The module can be ready without this feature; it then has no entry in the dump.
    if (!feature().isObject()) {
        problem(kConstructor, "not created (see the log)");
        return false;
    }
    return true;
}

bool ChildDriver::drained(uint64_t stored) {
    // A payload is settled when runAsync was called for it or when it was counted as lost: for 7
    // stored, 6 calls and 1 loss are enough. A stopped delivery ends the wait too.
    return feature()["delivery"]["stopped"].asBool() ||
           number({"runAsync", "calls"}) + number({"delivery", "lost"}) >= stored;
}

// Waits until everything up to `stored` is settled. A timeout is filed under runAsync and sets
// mHung, which makes the later steps return at once.
bool ChildDriver::waitDrained(uint64_t stored, const std::string& what) {
    const milliseconds limit = hangLimit(mBudgets.of(kRunAsync));
    if (waitUntil(limit, [&] { return drained(stored); })) {
        return true;
    }
    const std::string hook = running(kRunAsync);
    problem(kRunAsync, (hook.empty() ? std::string("runAsync") : hook) +
                           ": did not return within " + std::to_string(limit.count()) + " ms (" +
                           what + ")");
    mHung = true;
    return false;
}

void ChildDriver::sendTriggers() {
    // Ordered containers make the hints go out by rising id and type, the same on every run, and a
    // type listed twice for an id goes out once.
    std::map<uint32_t, std::set<int32_t>> triggers;
    for (const auto& [id, types] : mFeature.info.triggers) {
        triggers[id].insert(types.begin(), types.end());
    }
    for (const auto& [id, types] : triggers) {
        for (int32_t type : types) {
            if (mHung) {
                return;
            }
            refresh();
            // The target is read before the hint is sent: with 4 payloads stored so far, the wait
            // is for the fifth. Waiting after each hint keeps this step from filling the queue,
            // which is left to burst().
            const uint64_t stored = number({"delivery", "stored"}) + 1;
            // -1 is sent as it is: the feature takes any type for it, a meter only -1 itself.
            const int sent = type;
            if (submit(id, sent, "com.lmhost.check.trigger") != 0) {
                problem(kRunAsync, "hint " + hex(id) + " was refused by the module");
                continue;
            }
            waitDrained(stored, "hint " + hex(id) + " type " + std::to_string(sent));
        }
    }
}

void ChildDriver::runCycles() {
    // The sets merge triggers that several meters share, so each distinct primary is tried once,
    // followed by every distinct secondary.
    std::set<AsyncInfo> primaries;
    std::set<AsyncInfo> secondaries;
    for (const MeterInfo& meter : mFeature.info.meters) {
        for (const AsyncInfo& trigger : meter.triggers) {
            (trigger.primary ? primaries : secondaries).insert(trigger);
        }
    }
    // A cycle may spend its time in collect and then in handleMeterData, so their limits add up;
    // runAsync's limit counts where it is longer. The default budgets give max(2000 + 2000, 2000)
    // = 4000 ms.
    const milliseconds limit =
        std::max(hangLimit(mBudgets.of(kCollect)) + hangLimit(mBudgets.of(kHandleMeterData)),
                 hangLimit(mBudgets.of(kRunAsync)));
    for (const AsyncInfo& primary : primaries) {
        if (mHung || primary.asyncId == 0) {
            continue;
        }
        refresh();
        // Has to be read before the hints go out, or a cycle that completes quickly would already
        // be in the number and the wait would miss it.
        const uint64_t completed = number({"meters", "cyclesCompleted"});
        // Each cycle gets an application name of its own, "...cycle1", "...cycle2" and so on, and
        // its primary and secondaries carry the same one.
        const std::string app = "com.lmhost.check.cycle" + std::to_string(++mApp);
        ++mExpectedCycles;
        submit(primary.asyncId, primary.asyncType, app);
        for (const AsyncInfo& secondary : secondaries) {
            if (secondary.asyncId != 0) {
                submit(secondary.asyncId, secondary.asyncType, app);
            }
        }
        if (waitUntil(limit, [&] { return number({"meters", "cyclesCompleted"}) > completed; })) {
            continue;
        }
        const std::string what = "cycle of " + hex(primary.asyncId);
        // After a timeout the last dump decides who is to blame. Each of the three hooks still
        // running gets the problem and stops the check; when none is, the cycle just did not
        // complete, which is filed under handleMeterData, and the next primary is still tried.
        for (const char* hook : {kRunAsync, kCollect, kHandleMeterData}) {
            const std::string late = running(hook);
            if (!late.empty()) {
                problem(hook, late + ": never returned (" + what + ")");
                mHung = true;
            }
        }
        if (!mHung) {
            problem(kHandleMeterData,
                    what + " never completed within " + std::to_string(limit.count()) + " ms (" +
                        std::to_string(number({"meters", "cyclesStarted"})) + " started, " +
                        std::to_string(number({"meters", "cyclesCompleted"})) + " completed)");
        }
    }
}

void ChildDriver::burst() {
    if (mHung || mFeature.info.triggers.empty()) {
        return;
    }
    refresh();
    const int configured = feature()["delivery"]["limit"].asInt();
    // As many hints as the queue's limit are sent without a pause, 25 when the dump gives no limit
    // above 0. Losses do not fail here: they count as settled in drained() and become a problem in
    // rows().
    const int count = configured > 0 ? configured : kDefaultQueueLimit;
    uint32_t id = mFeature.info.triggers.begin()->first;
    for (const auto& trigger : mFeature.info.triggers) {
        id = std::min(id, trigger.first);  // the lowest id: the same burst on every run
    }
    // With 10 payloads stored before and a limit of 25, the wait is for 35.
    const uint64_t stored = number({"delivery", "stored"}) + static_cast<uint64_t>(count);
    for (int i = 0; i < count; ++i) {
        submit(id, *mFeature.info.triggers.at(id).begin(), "com.lmhost.check.burst");
    }
    waitDrained(stored, "burst of " + std::to_string(count) + " hints " + hex(id));
}

void ChildDriver::idle() {
    if (mHung) {
        return;
    }
    std::string error;
    // Rewritten before the display goes off, so that the module can already find the battery
    // charging when the hint arrives.
    if (!mRoot.writeBattery("Charging", 50, error)) {
        problem(kRunAsyncIdle, error);
        return;
    }
    refresh();
    // The count from before the hints: only a run that ends after them satisfies the wait below.
    const uint64_t runs = number({"idle", "runs"});
    submit(lm::VENDOR_HINT_DISPLAY_OFF, 0, "");
    std::this_thread::sleep_for(kIdleStopAfter);
    submit(lm::VENDOR_HINT_DISPLAY_ON, 0, "");
    const int stopBudget = mBudgets.of(kStop);
    const milliseconds limit = hangLimit(stopBudget);
    if (!waitUntil(limit, [&] { return number({"idle", "runs"}) > runs; })) {
        const std::string hook = running(kRunAsyncIdle);
        problem(kRunAsyncIdle,
                (hook.empty() ? std::string("no idle run") : hook + ": stop flag ignored") +
                    ", not returned within " + std::to_string(limit.count()) + " ms");
        // Only a hook that is still running blocks the later steps. When no idle run took place at
        // all, the problem is noted and the check goes on.
        mHung = !hook.empty();
        return;
    }
    const uint64_t waited = number({"idle", "displayOnWaitUs"});
    // The wait is in microseconds and the budget in milliseconds: with a budget of 100, a wait of
    // 100000 passes and 100001 is a problem.
    if (waited > static_cast<uint64_t>(stopBudget) * 1000) {
        problem(kRunAsyncIdle, "returned " + milliText(waited) +
                                   " ms after the stop flag (budget " + std::to_string(stopBudget) +
                                   " ms)");
    }
}

void ChildDriver::periodic() {
    if (mHung || !feature()["periodic"]["enabled"].asBool()) {
        return;
    }
    if (waitUntil(kPeriodicWait, [&] { return number({"periodic", "calls"}) > 0; })) {
        return;
    }
    // "runs" without "calls" is read as a run that began and has not ended. No run at all is only
    // a note, since the period may be longer than the wait.
    if (number({"periodic", "runs"}) == 0) {
        note(kRunAsyncPeriodic, "no run within " + std::to_string(kPeriodicWait.count()) +
                                    " ms (not armed, or a longer period)");
        return;
    }
    // The periodic hook has no budget of its own, so the limit of runAsync is used: a run that has
    // begun gets 2000 ms more by default.
    const milliseconds limit = hangLimit(mBudgets.of(kRunAsync));
    if (!waitUntil(limit, [&] { return number({"periodic", "calls"}) > 0; })) {
        problem(kRunAsyncPeriodic, running(kRunAsyncPeriodic) + ": never returned");
        mHung = true;
    }
}

// On this thread, as a host asks: the parent watches each question.
void ChildDriver::feedback() {
    if (mHung) {
        return;
    }
    const milliseconds limit = hangLimit(mBudgets.of(kGetData));
    for (const FeedbackRoute& route : kFeedbackRoutes) {
        if (mFeature.name != route.feature) {
            continue;
        }
        ++mFeedbackQuestions;
        // The question blocks this thread, so the child cannot time it. If the "end" line does not
        // come, the parent kills the process, by default after 2000 + 3000 ms.
        report("begin\t" + std::string(kGetData) + "\tfeedback " + hex(route.id) + "\t" +
               std::to_string(limit.count()));
        const std::string app = "com.lmhost.check.feedback";
        if (route.id >= kFeedbackPreferredAppsFirst && route.id <= kFeedbackPreferredAppsLast) {
            // These questions are answered in the host's buffer.
            std::vector<char> buffer(4096, '\0');
            // The buffer goes in holding the application's name, ended by the zeros behind it. The
            // answer is not looked at: what counts is that the call returns, and the time the dump
            // gives for it.
            std::memcpy(buffer.data(), app.data(), app.size());
            char* reply = buffer.data();
            mModule.syncRequestExt(static_cast<int>(route.id), &reply);
        } else {
            submit(route.id, route.arg, app);
        }
        report("end");
    }
}

// The exceptions the dump counted for one hook: the column, and a problem when there were any.
void addExceptions(Row& row, const Json::Value& thrown) {
    // A hook without an entry in the dump reads as null and counts as 0 exceptions.
    row.exceptions = std::to_string(thrown["count"].asUInt64());
    if (thrown["count"].asUInt64() > 0) {
        row.problems.push_back("threw " + row.exceptions +
                               " time(s), last: " + thrown["last"].asString());
    }
}

std::vector<Row> ChildDriver::rows() {
    refresh();
    const Json::Value& f = feature();
    std::vector<Row> rows;
    // Adds the row of one hook from its timing, budget, exceptions and gathered texts. It returns
    // an index and not a reference, because a later push_back may move the rows. A null budgetName
    // leaves out both the budget column and its check.
    auto add = [&](const char* hook, const Json::Value& timing, const char* budgetName,
                   const char* exceptionHook) {
        Row row;
        row.feature = mFeature.name;
        row.hook = hook;
        if (timing.isObject()) {
            row.calls = std::to_string(timing["calls"].asUInt64());
            row.max = milliText(timing["maxUs"].asUInt64());
            // Timings without percentiles, such as the idle one put together below, keep "-" in
            // both columns.
            if (timing.isMember("p50Us")) {
                row.p50 = milliText(timing["p50Us"].asUInt64());
                row.p99 = milliText(timing["p99Us"].asUInt64());
            }
        }
        const int budget = budgetName != nullptr ? mBudgets.of(budgetName) : -1;
        if (budget > 0) {
            row.budget = std::to_string(budget);
            // Compared in microseconds: for a budget of 20 ms, a maximum of 20000 passes and 20001
            // fails.
            if (timing.isObject() && timing["maxUs"].asUInt64() > uint64_t(budget) * 1000) {
                row.problems.push_back("max " + row.max + " ms over the budget of " + row.budget +
                                       " ms");
            }
        }
        addExceptions(row, f["exceptions"][exceptionHook]);
        for (const std::string& text : mProblems[hook]) {
            row.problems.push_back(text);
        }
        row.notes = mNotes[hook];
        rows.push_back(row);
        return rows.size() - 1;
    };
    // After a failed start the constructor's row is the only one, because no other hook was
    // exercised.
    if (!mStarted || !f.isObject()) {
        Row row;
        row.feature = mFeature.name;
        row.hook = kConstructor;
        if (f.isObject()) {
            addExceptions(row, f["exceptions"][kConstructor]);
        }
        for (const std::string& text : mProblems[kConstructor]) {
            row.problems.push_back(text);
        }
        rows.push_back(row);
        return rows;
    }
    add(kConstructor, f["constructor"], kConstructor, kConstructor);
    const size_t runAsync = add(kRunAsync, f["runAsync"], kRunAsync, kRunAsync);
    rows[runAsync].lost = std::to_string(f["delivery"]["lost"].asUInt64());
    if (f["delivery"]["lost"].asUInt64() > 0) {
        rows[runAsync].problems.push_back(rows[runAsync].lost +
                                          " payload(s) lost to a full delivery queue");
    }
    if (f["meters"]["metaMeter"].asBool()) {
        add(kCollect, f["meters"]["collect"], kCollect, kCollect);
        const size_t handle = add(kHandleMeterData, f["meters"]["handleMeterData"],
                                  kHandleMeterData, kHandleMeterData);
        rows[handle].cycles = std::to_string(f["meters"]["cyclesStarted"].asUInt64()) + "/" +
                              std::to_string(f["meters"]["cyclesCompleted"].asUInt64());
    }
    // The dump counts idle work as "runs", while add() looks for "calls", so the values are put
    // under the names it reads.
    Json::Value idleTiming;
    idleTiming["calls"] = f["idle"]["runs"];
    idleTiming["maxUs"] = f["idle"]["maxUs"];
    // No budget name is passed, as the stop budget does not limit how long the idle work runs,
    // only how long it goes on after the stop flag. The column is therefore filled in here, and
    // idle() has already filed the problem.
    const size_t idleRow = add(kRunAsyncIdle, idleTiming, nullptr, kRunAsyncIdle);
    const uint64_t waited = f["idle"]["displayOnWaitUs"].asUInt64();
    rows[idleRow].budget = std::to_string(mBudgets.of(kStop));
    if (f["idle"]["runs"].asUInt64() > 0) {
        // Reads for example "yes 12.3" or "no 150.0" with a budget of 100 ms; without any run the
        // column stays "-".
        rows[idleRow].stop =
            (waited <= uint64_t(mBudgets.of(kStop)) * 1000 ? "yes " : "no ") + milliText(waited);
    }
    if (f["periodic"]["enabled"].asBool()) {
        add(kRunAsyncPeriodic, f["periodic"], nullptr, kRunAsyncPeriodic);
    }
    if (mFeedbackQuestions > 0) {
        add(kGetData, f["feedback"]["getData"], kGetData, kGetData);
    }
    return rows;
}

void ChildDriver::drive(Row& exitRow) {
    exitRow.feature = mFeature.name;
    exitRow.hook = kExit;
    mStarted = startUp();
    if (mStarted) {
        // The order matters: each step returns early once mHung is set, and feedback comes last
        // because a question that blocks gets the whole process killed.
        sendTriggers();
        runCycles();
        burst();
        idle();
        periodic();
        // The rows so far, should a feedback question never return; the final ones replace them.
        for (const Row& row : rows()) {
            report(encodeRow(row));
        }
        feedback();
    }
    // Sent again after the questions, now with the getData row; addRow() in the parent replaces
    // the earlier rows by hook name.
    for (const Row& row : rows()) {
        report(encodeRow(row));
    }
    if (mStarted) {
        // Read now, from the dump that rows() has just taken, because the exit handler completes
        // this row when the module is already gone.
        exitRow.refused = std::to_string(feature()["store"]["refusedTransitions"].asUInt64());
        if (feature()["store"]["refusedTransitions"].asUInt64() > 0) {
            exitRow.problems.push_back(exitRow.refused + " state transition(s) refused");
        }
    }
    if (mHung) {
        exitRow.notes.push_back("not run: a hook never returned");
        // _exit() skips the exit handlers, so reportShutdown() will not run; the exit row and the
        // "done" line have to be sent here instead.
        report(encodeRow(exitRow));
        report("done");
        _exit(0);  // the shutdown would only wait for the hook
    }
}

bool copyFile(const std::string& from, const std::string& toDir, std::string& error) {
    std::error_code failed;
    fs::copy_file(from, fs::path(toDir) / fs::path(from).filename(),
                  fs::copy_options::overwrite_existing, failed);
    if (failed) {
        error = "cannot copy " + from + ": " + failed.message();
        return false;
    }
    return true;
}

// The child's whole life; never returns.
[[noreturn]] void childMain(const ConfiguredFeature& feature, const std::vector<std::string>& files,
                            const std::string& modulePath, const PluginBudgets& budgets, int fd) {
    gReportFd = fd;
    // Module threads may log at the same time, and all of it goes through the one pipe. A cut line
    // has at most 4 + 2000 + 1 = 2005 bytes, below Linux's PIPE_BUF of 4096, so lines do not mix.
    lm::platform::setLogSink([](const lm::platform::LogRecord& record) {
        std::string text = clean(lm::platform::formatLogLine(record));
        text.resize(std::min(text.size(), kMaxLogLine));
        report("log\t" + text);
    });
    lm::platform::setLogEcho(false);
    // Static: the module's shutdown runs among the static destructors and may still use it.
    static HostRoot root;
    std::string error;
    bool ready = root.prepare("", error);
    for (size_t i = 0; ready && i < files.size(); ++i) {
        ready = copyFile(files[i], root.path() + "/vendor/etc/lm", error);
    }
    if (!ready) {
        // The "fail" line carries the reason and makes the parent treat the child as done; the
        // status 0 keeps it from reporting a bad exit as well.
        report("fail\t" + error);
        _exit(0);  // reported
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the child has one thread until the module loads
    setenv("LM_ROOT", root.path().c_str(), 1);
    // The properties have to be set before the module starts, as its start-up polls the first one.
    property_set("vendor.post_boot.parsed", "1");
    property_set("vendor.debug.lm.hook_timeout_ms", kWatchdogThresholdMs);

    // A sanitizer's runtime starts its helper thread with the process's first new thread: one
    // started here and joined lets it do so before the count, so it is not taken as left behind.
    std::thread([] {}).join();
    gExitWatch = new ExitWatch();
    // The count must come before the module is loaded, or the module's own threads would pass as
    // already there and not be missed at the end.
    gExitWatch->threadsBefore = ThreadCensus().now();
    // Handlers and static destructors run in reverse order of their registration. This one
    // therefore runs after `loader` and the module's statics are gone, but before `root`, which
    // was built earlier, is removed.
    std::atexit(reportShutdown);
    static ModuleLoader loader;
    if (!loader.load(modulePath, error)) {
        report("fail\tcannot load " + modulePath + ": " + error);
        _exit(0);  // reported
    }
    loader.entryPoints().init();
    ChildDriver driver(feature, loader.entryPoints(), root, budgets);
    driver.drive(gExitWatch->row);
    // Has to be sent before the shutdown starts, as nothing more comes until the exit handler
    // runs. The parent then waits 5000 + 3000 ms.
    report("begin\t" + std::string(kExit) + "\tshutdown\t" +
           std::to_string(kShutdownLimit.count()));
    gExitWatch->exitBegan = Clock::now();
    loader.entryPoints().exit();
    // The module shuts down in the static destructors, joining its threads: exit() is its way out.
    std::exit(0);  // NOLINT(concurrency-mt-unsafe)
}

// ---- The parent: one child per feature, watched. ----

// Holds the parser's log lines while it lives, instead of printing them: lmhost's copy of the
// parser has no vendor object and says so for every file.
class ParserLog {
  public:
    ParserLog() {
        // The sink holds `this`, which is why the object cannot be copied and why the destructor
        // has to take the sink away.
        lm::platform::setLogSink([this](const lm::platform::LogRecord& record) {
            mLines.push_back(lm::platform::formatLogLine(record));
        });
        lm::platform::setLogEcho(false);
    }
    ~ParserLog() {
        lm::platform::setLogSink({});
        lm::platform::setLogEcho(true);
    }
    ParserLog(const ParserLog&) = delete;
    ParserLog& operator=(const ParserLog&) = delete;

    // Prints the lines held since the last call after `why`, or drops them when `why` is empty.
    void flush(LinePrinter& log, const std::string& why) {
        // Called after each file: the lines of a file that was accepted are dropped, and those of
        // a skipped one follow its reason, so they cannot turn up under the next file.
        if (!why.empty()) {
            log.print(why);
            for (const std::string& line : mLines) {
                log.print("  " + line);
            }
        }
        mLines.clear();
    }

  private:
    std::vector<std::string> mLines;  // written on this thread only: the parser runs here
};

// The configured features of `dir`, in name order, as start-up would create them.
bool readConfigs(const std::string& dir, std::vector<ConfiguredFeature>& features, LinePrinter& log,
                 std::string& error) {
    std::error_code failed;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir, failed)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.find(kConfigSuffix) != std::string::npos) {
            files.push_back(entry.path().string());
        }
    }
    if (failed) {
        error = "cannot read " + dir + ": " + failed.message();
        return false;
    }
    // Directory order is arbitrary; sorting gives the checks and the table the same order on every
    // run.
    std::sort(files.begin(), files.end());
    ParserLog parserLog;
    for (std::string& file : files) {
        std::string skipped;
        try {
            FeatureXML xml(file);
            ConfiguredFeature feature;
            feature.file = file;
            feature.info = xml.getFeatureInfo();
            feature.name = feature.info.name;
            // A feature without the key counts as switched on. With the key, a value that does not
            // begin with a number reads as 0 and switches it off, just as "0" does.
            const auto enable = feature.info.configs.find(kEnableKey);
            if (enable != feature.info.configs.end() &&
                std::strtol(enable->second.c_str(), nullptr, 10) == 0) {
                skipped = file + ": switched off, not checked";
            } else if (xml.getFeatureLibName().empty() || feature.name.empty()) {
                skipped = file + ": no library or no name, not checked (see check-config)";
            } else {
                features.push_back(std::move(feature));
            }
        } catch (const std::exception& e) {
            // A file that throws costs only itself; the remaining ones are still read.
            skipped = file + ": cannot be read (" + e.what() + "), not checked";
        }
        parserLog.flush(log, skipped);
    }
    return true;
}

// The feature's file and those of the features it depends on, so that start-up keeps it.
std::vector<std::string> filesFor(const ConfiguredFeature& feature,
                                  const std::vector<ConfiguredFeature>& all) {
    std::vector<std::string> files{feature.file};
    std::string next = feature.info.dependsOn;
    // Follows the chain of single dependencies: A on B on C gives the files of A, B and C. It ends
    // at a name that is not in `all`, and at a file already listed, so that A on B on A does not
    // go round for ever.
    while (!next.empty() && files.size() <= all.size()) {
        auto found = std::find_if(all.begin(), all.end(),
                                  [&](const ConfiguredFeature& f) { return f.name == next; });
        if (found == all.end() ||
            std::find(files.begin(), files.end(), found->file) != files.end()) {
            break;
        }
        files.push_back(found->file);
        next = found->info.dependsOn;
    }
    return files;
}

std::string signalText(int signal) {
    const char* name = strsignal(signal);  // NOLINT(concurrency-mt-unsafe): the parent's one thread
    return "signal " + std::to_string(signal) +
           (name != nullptr ? std::string(" (") + name + ")" : std::string());
}

// Reads the child's lines until it is done, dies, or outlives the step it is in.
class ChildWatch {
  public:
    ChildWatch(pid_t pid, int fd, const std::string& feature)
        : mPid(pid), mFd(fd), mFeature(feature) {}

    void watch(std::vector<Row>& rows, std::vector<std::string>& log);

  private:
    bool line(const std::string& text, std::vector<Row>& rows, std::vector<std::string>& log);
    Row stepRow(const std::string& problem) const;

    pid_t mPid;
    int mFd;
    std::string mFeature;
    std::string mHook = kConstructor;  // the step the child is in
    std::string mDetail = "start-up";
    // This first deadline covers the preparation of the root and the loading of the module, before
    // any "begin" line arrives: 10000 + 3000 ms.
    Clock::time_point mDeadline = Clock::now() + kStartUpLimit + kParentMargin;
    milliseconds mLimit = kStartUpLimit;
    // Affects only the wording of a report. mHook keeps its value after an "end", so a child that
    // dies between steps is filed under the last step it announced.
    bool mInStep = false;
    bool mDone = false;
};

// A later row of the same hook replaces the earlier one; a problem the parent found is added to it.
void addRow(std::vector<Row>& rows, const Row& row) {
    auto same = std::find_if(rows.begin(), rows.end(),
                             [&](const Row& other) { return other.hook == row.hook; });
    if (same == rows.end()) {
        rows.push_back(row);
    } else if (row.calls == "-" && !row.problems.empty()) {
        same->problems.insert(same->problems.end(), row.problems.begin(), row.problems.end());
    } else {
        *same = row;
    }
}

Row ChildWatch::stepRow(const std::string& problem) const {
    Row row;
    row.feature = mFeature;
    // `calls` is left at "-", which is how addRow() tells this row from a measured one.
    row.hook = mHook;
    row.problems.push_back(problem);
    return row;
}

bool ChildWatch::line(const std::string& text, std::vector<Row>& rows,
                      std::vector<std::string>& log) {
    std::vector<std::string> parts = split(text, '\t');
    if (parts.empty()) {
        return true;
    }
    if (parts[0] == "log" && parts.size() >= 2) {
        // Cut from the whole line behind the 4 bytes of "log\t", not taken from the parts, so a
        // tab inside the message is kept.
        log.push_back(text.substr(4));
    } else if (parts[0] == "begin" && parts.size() == 4) {
        mHook = parts[1];
        mDetail = parts[2];
        mLimit = milliseconds(std::atoll(parts[3].c_str()));
        // The margin gives a child that watches the same limit itself the time to report the
        // problem with its details before it is killed.
        mDeadline = Clock::now() + mLimit + kParentMargin;
        mInStep = true;
    } else if (parts[0] == "end") {
        mInStep = false;
        // Between steps the child sends few lines, so the long silence limit applies until the
        // next "begin".
        mDeadline = Clock::now() + kSilenceLimit;
    } else if (parts[0] == "row") {
        Row row;
        if (decodeRow(text, row)) {
            addRow(rows, row);
        }
    } else if (parts[0] == "done") {
        // Does not end the loop: watch() reads on to the end of the pipe, so the deadline still
        // covers a child that reports everything and then fails to exit.
        mDone = true;
    } else if (parts[0] == "fail" && parts.size() >= 2) {
        addRow(rows, stepRow("the check could not run: " + parts[1]));
        mDone = true;
    }
    return true;
}

void ChildWatch::watch(std::vector<Row>& rows, std::vector<std::string>& log) {
    // A read can end in the middle of a line; the rest waits here until its newline arrives.
    std::string pending;
    bool open = true;
    bool killed = false;
    while (open) {
        // Worked out anew on each pass, because line() moves the deadline. When poll() runs into
        // its timeout, the loop comes back here and finds nothing left.
        const auto left =
            std::chrono::duration_cast<milliseconds>(mDeadline - Clock::now()).count();
        if (left <= 0) {
            kill(mPid, SIGKILL);
            killed = true;
            break;
        }
        pollfd watched{mFd, POLLIN, 0};
        const int ready = poll(&watched, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(mFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means that the last write end was closed, normally by the child's exit. It comes
        // only because run() has closed the parent's own copy.
        if (got <= 0) {
            open = false;
            break;
        }
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            line(pending.substr(0, end), rows, log);
            pending.erase(0, end + 1);
        }
    }
    int status = 0;
    // The child is collected on every way out of the loop; its status decides below what is
    // reported, and no zombie stays behind while the next features are checked.
    while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
    if (mDone) {
        // Everything was reported; a failing status now comes from the exit itself, such as a
        // sanitizer's leak report.
        if (WIFSIGNALED(status) || WEXITSTATUS(status) != 0) {
            mHook = kExit;
            addRow(rows, stepRow(WIFSIGNALED(status)
                                     ? "the check process ended by " +
                                           signalText(WTERMSIG(status)) + " after its shutdown"
                                     : "the check process exited with status " +
                                           std::to_string(WEXITSTATUS(status)) +
                                           " after its shutdown (see its stderr)"));
        }
        return;
    }
    if (killed) {
        // Killed after "begin exit": every hook had returned by then, so the text speaks of the
        // shutdown and not of a hook.
        if (mHook == kExit) {
            addRow(rows, stepRow("shutdown did not finish within " +
                                 std::to_string(mLimit.count()) + " ms (see the log)"));
        } else {
            addRow(rows, stepRow(mHook + " (" + mDetail + ") never returned within " +
                                 std::to_string(mLimit.count()) + " ms"));
        }
        return;
    }
    // Only start-up, the feedback questions and the shutdown send a "begin" line. A crash in a
    // meter cycle is therefore reported in the constructor's row, as "during constructor or after
    // it".
    const std::string during = mHook + (mInStep ? " (" + mDetail + ")" : "") + " or after it";
    addRow(rows, stepRow(WIFSIGNALED(status)
                             ? "the check process ended by " + signalText(WTERMSIG(status)) +
                                   " during " + during
                             : "the check process exited with status " +
                                   std::to_string(WEXITSTATUS(status)) + " during " + during));
}

void printTable(const std::vector<Row>& rows, LinePrinter& out) {
    const std::vector<std::string> header = {"FEATURE", "HOOK",     "CALLS",   "P50ms",  "P99ms",
                                             "MAXms",   "BUDGETms", "EXC",     "STOP",   "CYCLES",
                                             "LOST",    "REFUSED",  "THREADS", "VERDICT"};
    std::vector<std::vector<std::string>> cells{header};
    for (const Row& row : rows) {
        std::vector<std::string> line;
        for (auto field : rowFields()) {
            line.push_back(row.*field);
        }
        line.push_back(row.verdict());
        cells.push_back(line);
    }
    // Widths are taken over the heading and all rows except for the last column, the verdict,
    // which is printed without padding. With a widest entry of 15 characters, "exit" is followed
    // by 15 - 4 + 2 = 13 blanks.
    std::vector<size_t> widths(header.size(), 0);
    for (const auto& line : cells) {
        for (size_t i = 0; i + 1 < line.size(); ++i) {
            widths[i] = std::max(widths[i], line[i].size());
        }
    }
    for (const auto& line : cells) {
        std::string text;
        for (size_t i = 0; i < line.size(); ++i) {
            text += line[i];
            if (i + 1 < line.size()) {
                text += std::string(widths[i] - line[i].size() + 2, ' ');
            }
        }
        out.print(text);
    }
}

}  // namespace

// The keys are also the complete list of names that set() accepts. runAsyncIdle, runAsyncPeriodic
// and exit are not among them, so of() gives -1 for these.
PluginBudgets::PluginBudgets()
    : mMs{{kGetData, 1},          {kRunAsync, 20}, {kCollect, 50},
          {kHandleMeterData, 20}, {kStop, 100},    {kConstructor, 500}} {}

bool PluginBudgets::set(const std::string& assignment, std::string& error) {
    const size_t equals = assignment.find('=');
    const std::string hook = assignment.substr(0, equals);
    // Without a '=', `hook` is the whole text, so even a bare "collect" has to be refused by the
    // first test.
    if (equals == std::string::npos || mMs.count(hook) == 0) {
        error = "--budget '" + assignment + "': expected HOOK=MS with HOOK one of " + names();
        return false;
    }
    const std::string value = assignment.substr(equals + 1);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so a value left from an earlier call
    // would make a good number look wrong.
    errno = 0;
    const long ms = std::strtol(value.c_str(), &end, 10);
    // Refuses an empty value, "20ms", 0 and everything above one hour. The upper bound is tested
    // on the long, before the cast to int could change it.
    if (value.empty() || *end != '\0' || errno != 0 || ms <= 0 || ms > 3600L * 1000) {
        error = "--budget '" + assignment + "': MS must be a whole number of milliseconds, 1 to " +
                "3600000";
        return false;
    }
    mMs[hook] = static_cast<int>(ms);
    return true;
}

int PluginBudgets::of(const std::string& hook) const {
    auto found = mMs.find(hook);
    // -1 means "no budget"; add() in rows() then leaves out the column and the check.
    return found != mMs.end() ? found->second : -1;
}

std::string PluginBudgets::names() const {
    std::string text;
    for (const auto& [name, ms] : mMs) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

PluginCheck::PluginCheck(LinePrinter& out, LinePrinter& log) : mOut(out), mLog(log) {}

bool PluginCheck::run(const PluginCheckOptions& options, const std::string& modulePath,
                      const PluginBudgets& budgets, std::string& error) {
    // Tested once before any fork, so a wrong path gives one error instead of a failed row for
    // every feature.
    if (access(modulePath.c_str(), R_OK) != 0) {
        error = "cannot load " + modulePath + ": " + lm::errnoText(errno);
        return false;
    }
    std::vector<ConfiguredFeature> features;
    if (!readConfigs(options.configDir, features, mLog, error)) {
        return false;
    }
    if (features.empty()) {
        // An empty table would look like a passed check, so having nothing to check is an error.
        error = "no feature to check in " + options.configDir;
        return false;
    }
    std::vector<Row> rows;
    for (const ConfiguredFeature& feature : features) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            error = std::string("cannot make a pipe: ") + lm::errnoText(errno);
            return false;
        }
        // Output still in stdio buffers would be copied by the fork and written a second time when
        // the child exits.
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            error = std::string("cannot start a check process: ") + lm::errnoText(errno);
            close(fds[0]);
            close(fds[1]);
            return false;
        }
        if (pid == 0) {
            close(fds[0]);
            // Does not return, so everything below runs in the parent only. The files include
            // those of the features this one depends on.
            childMain(feature, filesFor(feature, features), modulePath, budgets, fds[1]);
        }
        // Must be closed before watching: as long as the parent holds a write end, the pipe does
        // not reach its end when the child exits.
        close(fds[1]);
        std::vector<Row> featureRows;
        std::vector<std::string> log;
        ChildWatch(pid, fds[0], feature.name).watch(featureRows, log);
        close(fds[0]);
        const bool failed = std::any_of(featureRows.begin(), featureRows.end(),
                                        [](const Row& row) { return !row.problems.empty(); });
        if (failed && !log.empty()) {
            mLog.print("log of the check of " + feature.name + ":");
            // Only the last 40 lines are shown: of 100, those from index 60 on.
            const size_t from = log.size() > kLogLinesShown ? log.size() - kLogLinesShown : 0;
            for (size_t i = from; i < log.size(); ++i) {
                mLog.print("  " + log[i]);
            }
        }
        rows.insert(rows.end(), featureRows.begin(), featureRows.end());
    }
    printTable(rows, mOut);
    // Counts rows and not problems, so a row with two problems is one violation.
    mViolations = static_cast<size_t>(std::count_if(
        rows.begin(), rows.end(), [](const Row& row) { return !row.problems.empty(); }));
    mOut.print(std::to_string(features.size()) + " feature(s), " + std::to_string(rows.size()) +
               " row(s), " + std::to_string(mViolations) + " violation(s)");
    // True means that the check ran, even with violations; whether the features passed is told by
    // mViolations.
    return true;
}

}  // namespace lm::host
