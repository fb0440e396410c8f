// lmhost's use of the module's dump entry point: the report captured as text, and the integers of
// the JSON document looked up by path.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

#include "ModuleLoader.h"

namespace lm::host {

class DumpReader {
  public:
    // Runs the dump (with "--json" when `json`) into a temporary file and returns what it wrote in
    // `text`. False with `error` set when the module has no dump entry point, the dump returned -1,
    // or the temporary file failed.
    static bool capture(const ModuleEntryPoints& module, bool json, std::string& text,
                        std::string& error);

    // Parses a JSON dump; false with the parser's errors in `error`.
    static bool parse(const std::string& text, Json::Value& document, std::string& error);

    // capture() with "--json", then parse(): false with `error` set by whichever failed.
    static bool captureJson(const ModuleEntryPoints& module, Json::Value& document,
                            std::string& error);

    // The integer at `path`, object members joined by '.'. A member whose name holds dots is found
    // as well: at each level the longest member name that matches the rest of the path wins. False
    // with `error` saying what is missing, or what stands there instead of an integer.
    static bool integerAt(const Json::Value& document, const std::string& path, int64_t& value,
                          std::string& error);
};

}  // namespace lm::host
