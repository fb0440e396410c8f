#include "HintList.h"

#include <FeedbackRoutes.h>
#include <lm/HintIds.h>

#include "Hex.h"

namespace lm::host {

std::vector<std::string> HintList::lines() {
    std::vector<std::string> lines;
    for (const HintName& hint : kHintNames) {
        lines.push_back("hint " + hex(hint.id) + " " + hint.name);
    }
    for (uint32_t id = kFeedbackFirst; id <= kFeedbackLast; ++id) {
        std::vector<const FeedbackRoute*> routes;  // in the order of their type
        for (const FeedbackRoute& route : kFeedbackRoutes) {
            if (route.id == id) {
                routes.push_back(&route);
            }
        }
        if (routes.empty()) {
            continue;
        }
        std::string line = "feedback " + hex(id) + " " + routes.front()->feature;
        if (routes.size() == 2) {
            line += " (type <= " + std::to_string(routes[0]->arg) + "), " + routes[1]->feature +
                    " (type >= " + std::to_string(routes[1]->arg) + ")";
        }
        lines.push_back(line);
    }
    lines.push_back("feedback " + hex(kFeedbackFirst) + ".." + hex(kFeedbackLast) +
                    ", every other id: answered 0, no feature asked");
    return lines;
}

const char* HintList::feedbackFeature(uint32_t id, int arg) {
    if (id == kFeedbackAppGroup) {
        return arg <= kMaxSmallGroupArg ? kSmallGroupsFeature : kLargeGroupsFeature;
    }
    for (const FeedbackRoute& route : kFeedbackRoutes) {
        if (route.id == id) {
            return route.feature;
        }
    }
    return nullptr;
}

}  // namespace lm::host
