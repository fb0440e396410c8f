// lmhost check-config: reads every configuration file of a directory with the module's own parser,
// as start-up does, and reports what would load and everything start-up would skip or misread.
//
// The report (one block per file, then the order of the features) goes to `report`; each finding
// goes to `findings` as "FILE: warning: ..." (a feature loads, but not as written) or
// "FILE: error: ..." (start-up skips the file, the feature or a setting). A switched-off feature is
// reported, not a finding. No vendor object is loaded, so the parser uses every block that carries
// a "target" attribute.
#pragma once

#include <string>

#include "LinePrinter.h"

namespace lm::host {

class ConfigCheck {
  public:
    ConfigCheck(LinePrinter& report, LinePrinter& findings)
        : mReport(report), mFindings(findings) {}

    // Checks every file of `dir` whose name contains ".xml", in name order (start-up takes them in
    // directory order). False with `error` set when the directory cannot be read.
    bool run(const std::string& dir, std::string& error);

    // The number of findings of the last run.
    size_t findingCount() const { return mFindingCount; }

  private:
    LinePrinter& mReport;
    LinePrinter& mFindings;
    size_t mFindingCount = 0;
};

}  // namespace lm::host
