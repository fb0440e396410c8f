// The hint names and ids and the feedback routes as lmhost shows them: the list `lmhost hints`
// prints, and the feature that a feedback question reaches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lm::host {

class HintList {
  public:
    // "hint 0x1001 VENDOR_HINT_ACTIVITY_START", one per hint in the order the module registers
    // them; "feedback 0x1601 AppClassifier", one per feedback id that a feature answers (0x1602
    // names both features with the type that picks each); and one line for the rest of the range.
    static std::vector<std::string> lines();

    // The feature that the module asks for feedback id `id` with the request's type `arg`, or
    // nullptr for an id that no feature answers.
    static const char* feedbackFeature(uint32_t id, int arg);
};

}  // namespace lm::host
