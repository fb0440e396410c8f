// Helpers of the stress tests: numbers from the environment, the "key value" lines that the
// stress hosts print, and the probe file's lines.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace lm::test {

// The number in environment variable `name`, or `fallback` when it is unset or empty.
long envNumber(const char* name, long fallback);

// The random seed in environment variable `name`, or a fresh random one when it is unset.
unsigned envSeed(const char* name);

// "key value" lines of `text` (the first word is the key, the second the number).
std::map<std::string, long> numbers(const std::string& text);

// The lines of the file at `path` that begin with `prefix`.
std::vector<std::string> linesStartingWith(const std::string& path, const std::string& prefix);

}  // namespace lm::test
