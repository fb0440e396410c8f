#include "DumpReader.h"

#include <json/reader.h>
#include <json/writer.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "ErrnoText.h"

namespace lm::host {
namespace {

// unique_ptr does not call its deleter for null, so a failed tmpfile() never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool readAll(int fd, std::string& text, std::string& error) {
    if (lseek(fd, 0, SEEK_SET) != 0) {
        error = std::string("cannot read the dump back: ") + lm::errnoText(errno);
        return false;
    }
    char buffer[4096];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0) {
            return true;
        }
        if (got < 0 && errno != EINTR) {
            error = std::string("cannot read the dump back: ") + lm::errnoText(errno);
            return false;
        }
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
        }
    }
}

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // An empty indentation puts the value on one line, so it fits into an error message.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

}  // namespace

bool DumpReader::capture(const ModuleEntryPoints& module, bool json, std::string& text,
                         std::string& error) {
    if (module.dump == nullptr) {
        error = "the module has no perfmodule_dump entry point";
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
    if (!file) {
        error = std::string("cannot create a file for the dump: ") + lm::errnoText(errno);
        return false;
    }
    const int fd = fileno(file.get());
    const char* const jsonArgs[] = {"--json", nullptr};
    if (module.dump(fd, json ? 1 : 0, jsonArgs) != 0) {
        error = std::string("perfmodule_dump") + (json ? " --json" : "") + " could not write";
        return false;
    }
    text.clear();
    return readAll(fd, text, error);
}

bool DumpReader::parse(const std::string& text, Json::Value& document, std::string& error) {
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    std::string errors;
    if (!Json::parseFromStream(builder, in, &document, &errors)) {
        error = "the JSON dump does not parse: " + errors;
        while (!error.empty() && error.back() == '\n') {
            error.pop_back();
        }
        return false;
    }
    return true;
}

bool DumpReader::captureJson(const ModuleEntryPoints& module, Json::Value& document,
                             std::string& error) {
    std::string text;
    return capture(module, true, text, error) && parse(text, document, error);
}

bool DumpReader::integerAt(const Json::Value& document, const std::string& path, int64_t& value,
                           std::string& error) {
    const Json::Value* node = &document;
    size_t at = 0;  // where the rest of the path starts
    while (at < path.size()) {
        // `at` is one past a dot, so at - 1 drops it: for "a.b" with at = 2 the message names 'a'.
        const std::string where =
            at == 0 ? std::string("the dump") : "'" + path.substr(0, at - 1) + "'";
        if (!node->isObject()) {
            error = where + " is " + compact(*node) + ", not an object";
            return false;
        }
        std::string chosen;
        for (const std::string& name : node->getMemberNames()) {
            const size_t end = at + name.size();
            // Member names may contain dots, so the longest one that ends at a dot or at the
            // path's end wins. For "a.b.c" with members "a" and "a.b", "a.b" is taken and "c" is
            // looked up in it; a shorter match is not tried later. The comparison comes first and
            // keeps path[end] in range.
            bool matches = name.size() > chosen.size() &&
                           path.compare(at, name.size(), name) == 0 &&
                           (end == path.size() || path[end] == '.');
            chosen = matches ? name : chosen;
        }
        if (chosen.empty()) {
            error = where + " has no member '" + path.substr(at, path.find('.', at) - at) + "'";
            return false;
        }
        node = &(*node)[chosen];
        // Skips the name and its dot; after the last name this lands beyond the path's end and
        // stops the loop.
        at += chosen.size() + 1;
    }
    // An empty path arrives here with the whole document. `value` is written only on success.
    if (!node->isInt64()) {
        error = "holds " + compact(*node) + ", not an integer";
        return false;
    }
    value = node->asInt64();
    return true;
}

}  // namespace lm::host
