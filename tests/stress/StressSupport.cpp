/*
 * Turns environment settings and the text a child process leaves behind into values that tests can
 * compare, skipping lines that do not fit.
 */
#include "StressSupport.h"

#include <cstdlib>
#include <random>
#include <sstream>

#include "ChildRun.h"

namespace lm::test {

long envNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    // Text that does not start with a number gives 0, not the fallback.
    return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

unsigned envSeed(const char* name) {
    // The mask keeps the random value non-negative even where long has 32 bits.
    return static_cast<unsigned>(
        envNumber(name, static_cast<long>(std::random_device()() & 0x7fffffff)));
}

std::map<std::string, long> numbers(const std::string& text) {
    std::map<std::string, long> values;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        long value = 0;
        // "ready" alone has no number and is skipped; a repeated key keeps its last value.
        if (words >> key >> value) {
            values[key] = value;
        }
    }
    return values;
}

std::vector<std::string> linesStartingWith(const std::string& path, const std::string& prefix) {
    std::vector<std::string> matching;
    for (const std::string& line : fileLines(path)) {
        // Starting at position 0, rfind can match only the line's beginning.
        if (line.rfind(prefix, 0) == 0) {
            matching.push_back(line);
        }
    }
    return matching;
}

}  // namespace lm::test
