// Helpers of the stress tests: numbers from the environment, the "key value" lines that the
// stress hosts print, the probe file's lines, and the XML of a counting feature.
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

// The configuration of a feature of the plug-in `library` with these configs, the <Triggers>
// element `triggers` and the <Meters> element `meters` (or none).
std::string pluginFeature(const std::string& library, const std::string& name,
                          const std::string& configs, const std::string& triggers,
                          const std::string& meters = "");

// The configuration of a feature of libstressfeature.so with these configs, the <Triggers>
// element `triggers` and the <Meters> element `meters` (or none).
std::string stressFeature(const std::string& name, const std::string& configs,
                          const std::string& triggers, const std::string& meters = "");

}  // namespace lm::test
