// lmhost check-config: reads every configuration file of a directory with the module's own parser,
// as start-up does, and reports what would load and everything start-up would skip or misread.
//
// The files are taken in the directory's own order (readdir), as start-up takes them: libmeters.so
// first, then each file's feature library, opened as start-up opens them (RTLD_NOW), with the
// feature and meter registries read after each. The report (one block per file, then the order
// of the features) goes to `report`; each finding goes to `findings` as "FILE: warning: ..." (a
// feature loads, but not as written) or "FILE: error: ..." (start-up skips the file, the feature,
// a setting, or stops); findings about the whole directory name the directory. A switched-off
// feature is reported, not a finding.
//
// Without a target name there is no vendor object, so the parser uses every block that carries a
// "target" attribute; with one, only the blocks of that target, as on the device. A library built
// for another machine is reported with its machine and not opened: its feature (and meter) classes
// are not checked, and its feature counts as loading.
#pragma once

#include <string>

#include "CommandLine.h"
#include "LinePrinter.h"

namespace lm::host {

class ConfigCheck {
  public:
    ConfigCheck(LinePrinter& report, LinePrinter& findings)
        : mReport(report), mFindings(findings) {}

    // Checks every file of options.configDir whose name contains ".xml". False with `error` set
    // when the directory cannot be read. Opened libraries stay loaded for the life of the process.
    bool run(const CheckOptions& options, std::string& error);

    // The number of findings of the last run.
    size_t findingCount() const { return mFindingCount; }

  private:
    LinePrinter& mReport;
    LinePrinter& mFindings;
    size_t mFindingCount = 0;
};

}  // namespace lm::host
