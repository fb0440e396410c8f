#include "HintScript.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <utility>

#include <lm/HintIds.h>

#include "AsyncIdMap.h"
#include "Hex.h"

namespace lm::host {
namespace {

constexpr uint32_t kDisplayOff = lm::VENDOR_HINT_DISPLAY_OFF;
constexpr uint32_t kDisplayOn = lm::VENDOR_HINT_DISPLAY_ON;
constexpr uint32_t kFirstFeedbackId = lm::kFeedbackFirst;
constexpr uint32_t kLastFeedbackId = lm::kFeedbackLast;
// One byte less than the field, so that a zero byte still follows the longest text.
constexpr size_t kMaxText = norv_msg_t::kTextSize - 1;
constexpr size_t kMaxSyncText = 4095;  // the reply buffer holds 4096 bytes
constexpr int kMaxCapacity = 100;
constexpr int kDefaultReadyMs = 10000;

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int kDefaultStateWaitMs = 5000;
constexpr int64_t kUint16Max = std::numeric_limits<uint16_t>::max();
constexpr int64_t kUint32Max = std::numeric_limits<uint32_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// Ties a script key to the message field it sets through a pointer to member. The table takes
// int32_t fields that accept the full signed range; keys with another type or range are handled
// separately in parseKey.
struct IntKey {
    const char* name;
    int32_t norv_msg_t::*field;
};
constexpr IntKey kIntKeys[] = {
    {"param1", &norv_msg_t::param1}, {"param2", &norv_msg_t::param2},
    {"param3", &norv_msg_t::param3}, {"param4", &norv_msg_t::param4},
    {"param5", &norv_msg_t::param5}, {"param6", &norv_msg_t::param6},
};

// The carriage return counts as a blank because getline removes the newline alone; without it, a
// script with CRLF line ends would carry '\r' in the last token of a line and fail on numbers.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The whole of `text` as a number (decimal, 0x-hex, 0-octal) within [min, max].
bool parseNumber(const std::string& text, const std::string& what, int64_t min, int64_t max,
                 int64_t& value, std::string& error) {
    char* end = nullptr;
    // strtoll reports overflow through errno but never clears it, so an old ERANGE would otherwise
    // reject a good number.
    errno = 0;
    long long parsed = std::strtoll(text.c_str(), &end, 0);
    // Empty text needs its own test: strtoll then converts nothing and leaves `end` on the
    // terminator, which looks like a complete number. With "12x", `end` stops at 'x' and the text
    // is refused.
    if (text.empty() || *end != '\0') {
        error = "bad number '" + text + "' for " + what;
        return false;
    }
    // The errno test matters when the range is the whole of int64_t, as for a counter's N: strtoll
    // clamps an overflowing number to the limit, which would pass both comparisons.
    if (errno == ERANGE || parsed < min || parsed > max) {
        error = what + " '" + text + "' out of range " + std::to_string(min) + ".." +
                std::to_string(max);
        return false;
    }
    value = parsed;
    return true;
}

// Stores a checked number in a field of type T. The caller's min and max must lie within T,
// because the cast would otherwise change the value silently; param7, for example, passes
// 0..65535. On failure the field keeps its earlier value.
template <typename T>
bool parseField(const std::string& text, const std::string& what, int64_t min, int64_t max,
                T& field, std::string& error) {
    int64_t value = 0;
    if (!parseNumber(text, what, min, max, value, error)) {
        return false;
    }
    field = static_cast<T>(value);
    return true;
}

// Fills args and numArgs from a comma-separated list. An empty list gives numArgs 0, while an
// empty element is a bad number: "1,,2" and "1," both fail. The message is changed after the whole
// list has been checked, so a failure leaves it as it was.
bool parseArgs(const std::string& list, norv_msg_t& message, std::string& error) {
    std::vector<int32_t> values;
    for (size_t start = 0; !list.empty();) {
        size_t comma = list.find(',', start);
        int32_t value = 0;
        // Without a further comma, `comma - start` is a huge count, which substr cuts to the end
        // of the list. For "7,8" the two rounds take (0, 1) and then everything from 2.
        if (!parseField(list.substr(start, comma - start), "args", kInt32Min, kInt32Max, value,
                        error)) {
            return false;
        }
        values.push_back(value);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    // Must come before the copy, since args is a fixed array.
    if (values.size() > static_cast<size_t>(norv_msg_t::kMaxArgs)) {
        error = "args holds " + std::to_string(values.size()) + " values, at most " +
                std::to_string(norv_msg_t::kMaxArgs);
        return false;
    }
    message.numArgs = static_cast<uint16_t>(values.size());
    std::copy(values.begin(), values.end(), message.args);
    return true;
}

// The token as text: an unquoted "-" stands for the empty text.
std::string textOf(const HintScript::Token& token) {
    return token.quoted || token.text != "-" ? token.text : "";
}

bool fitsText(const std::string& text, size_t max, std::string& error) {
    if (text.size() > max) {
        error = "TEXT is " + std::to_string(text.size()) + " bytes, at most " + std::to_string(max);
        return false;
    }
    return true;
}

// Checks that the command word is followed by all of `required` and at most `optional` more.
bool expectArguments(const std::vector<HintScript::Token>& tokens,
                     std::initializer_list<const char*> required, size_t optional,
                     std::string& error) {
    // The command word at index 0 is not counted, so `tokens` must hold at least one entry. The
    // number given is also the index of the first missing name: "battery Full" gives 1 and reports
    // CAPACITY.
    size_t given = tokens.size() - 1;
    if (given < required.size()) {
        error = std::string("missing ") + required.begin()[given];
        return false;
    }
    if (given > required.size() + optional) {
        error = "unexpected argument '" + tokens[required.size() + optional + 1].text + "'";
        return false;
    }
    return true;
}

}  // namespace

HintScript::HintScript(NameResolver resolver) : mResolver(std::move(resolver)) {}

bool HintScript::moduleHintName(const std::string& name, uint32_t& id) {
    // Built on the first call and shared by later ones. Keeping it on the heap means no static
    // destructor can remove it while other code is still shutting down.
    static const AsyncIdMap* const table = new AsyncIdMap;  // never destroyed
    auto entry = table->mIdMap.find(name);
    if (entry == table->mIdMap.end()) {
        return false;
    }
    id = entry->second;
    return true;
}

// Commands are appended, so a second call adds to the first script's list. Blank and comment lines
// produce no command but still count, which keeps the reported number equal to the one an editor
// shows.
bool HintScript::parse(std::istream& in, ScriptError& error) {
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::vector<Token> tokens;
        ScriptCommand command;
        command.line = number;
        // The order matters: parseLine reads tokens[0], so it must run after tokenizing and only
        // when the line held a token. A failing line's half-filled command is dropped with the
        // loop's scope.
        if (!tokenize(line, tokens, error.message) ||
            (!tokens.empty() && !parseLine(tokens, command, error.message))) {
            error.line = number;
            return false;
        }
        if (!tokens.empty()) {
            mCommands.push_back(std::move(command));
        }
    }
    return true;
}

// Appends the line's tokens in order. A quoted token keeps blanks and '#' and may be empty; there
// is no escape for a quote inside it. For `hint 0x10 5 "a # b" # note` the result is four tokens,
// the last one being `a # b`.
bool HintScript::tokenize(const std::string& line, std::vector<Token>& tokens,
                          std::string& error) const {
    size_t i = 0;
    while (true) {
        while (i < line.size() && isBlank(line[i])) {
            ++i;
        }
        if (i == line.size() || line[i] == '#') {
            return true;
        }
        Token token;
        if (line[i] == '"') {
            size_t close = line.find('"', i + 1);
            if (close == std::string::npos) {
                error = "unterminated quote";
                return false;
            }
            token.text = line.substr(i + 1, close - i - 1);
            token.quoted = true;
            i = close + 1;
            // A closing quote must be followed by a blank, a comment or the end of the line, so
            // `"a"b` is an error and not two tokens.
            if (i < line.size() && !isBlank(line[i]) && line[i] != '#') {
                error = "text after closing quote";
                return false;
            }
        } else {
            size_t end = i;
            while (end < line.size() && !isBlank(line[end]) && line[end] != '#') {
                ++end;
            }
            token.text = line.substr(i, end - i);
            i = end;
            // Catches a quote in the middle of a word, such as `param1="3"`, which would otherwise
            // become part of the value.
            if (token.text.find('"') != std::string::npos) {
                error = "unexpected quote in '" + token.text + "'";
                return false;
            }
        }
        tokens.push_back(std::move(token));
    }
}

// Chooses the parser by the command word, compared exactly and with case. The tokens must not be
// empty.
bool HintScript::parseLine(const std::vector<Token>& tokens, ScriptCommand& command,
                           std::string& error) const {
    const std::string& word = tokens[0].text;
    if (word == "hint") {
        command.kind = ScriptCommand::Kind::kHint;
        return parseMessage(tokens, 2, command, error);
    }
    if (word == "feedback") {
        command.kind = ScriptCommand::Kind::kFeedback;
        if (!parseMessage(tokens, 1, command, error)) {
            return false;
        }
        // The range is tested on the resolved id, so a hint name that maps outside the feedback
        // range is refused just like a number.
        uint32_t id = command.message.asyncId;
        if (id < kFirstFeedbackId || id > kLastFeedbackId) {
            error = "feedback ID " + hex(id) + " outside 0x1600..0x1632";
            return false;
        }
        return true;
    }
    if (word == "display") {
        return parseDisplay(tokens, command, error);
    }
    if (word == "sync") {
        return parseSync(tokens, command, error);
    }
    if (word == "battery") {
        return parseBattery(tokens, command, error);
    }
    if (word == "wait") {
        return parseWait(tokens, command, error);
    }
    if (word == "expect") {
        return parseExpect(tokens, command, error);
    }
    if (word == "dump") {
        command.kind = ScriptCommand::Kind::kDump;
        return expectArguments(tokens, {}, 0, error);
    }
    error = "unknown command '" + word + "'";
    return false;
}

// Separates KEY=VALUE tokens from positional ones, so keys may stand anywhere after the command
// word: `hint param1=3 0x10 5` has the positionals 0x10 and 5. `minPositional` is 2 where TYPE is
// required and 1 where it may be left out.
bool HintScript::parseMessage(const std::vector<Token>& tokens, size_t minPositional,
                              ScriptCommand& command, std::string& error) const {
    static const char* const kNames[] = {"ID", "TYPE", "TEXT"};
    norv_msg_t& message = command.message;
    // Set before the keys are read, so that a size= key can replace it.
    message.size = norv_msg_t::kSize;
    std::vector<const Token*> positional;
    for (size_t i = 1; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        // Quoting keeps a text such as "a=b" from being taken for a key.
        if (!token.quoted && token.text.find('=') != std::string::npos) {
            if (!parseKey(token.text, message, error)) {
                return false;
            }
        } else {
            positional.push_back(&token);
        }
    }
    if (positional.size() < minPositional) {
        // The count found is the index of the first missing name: with one positional and two
        // required, it is TYPE.
        error = std::string("missing ") + kNames[positional.size()];
        return false;
    }
    if (positional.size() > 3) {
        error = "unexpected argument '" + positional[3]->text + "'";
        return false;
    }
    if (!parseId(*positional[0], message.asyncId, error)) {
        return false;
    }
    if (positional.size() > 1 &&
        !parseField(positional[1]->text, "TYPE", kInt32Min, kInt32Max, message.asyncType, error)) {
        return false;
    }
    if (positional.size() > 2) {
        std::string text = textOf(*positional[2]);
        if (!fitsText(text, kMaxText, error)) {
            return false;
        }
        // Copies no terminator. The message starts out zeroed and fitsText leaves at least one
        // byte over, so the text ends in a zero.
        std::memcpy(message.text, text.data(), text.size());
    }
    return true;
}

// The token must contain '='; parseMessage checks that. The split is at the first one, so a later
// '=' belongs to the value and makes a number invalid. When a key is repeated, the later value
// replaces the earlier one.
bool HintScript::parseKey(const std::string& token, norv_msg_t& message, std::string& error) {
    size_t equals = token.find('=');
    std::string key = token.substr(0, equals);
    std::string value = token.substr(equals + 1);
    for (const IntKey& intKey : kIntKeys) {
        if (key == intKey.name) {
            return parseField(value, key, kInt32Min, kInt32Max, message.*intKey.field, error);
        }
    }
    // Kept out of the table because it accepts 0..65535, so a negative value is an error here.
    if (key == "param7") {
        return parseField(value, key, 0, kUint16Max, message.param7, error);
    }
    if (key == "size") {
        return parseField(value, key, 0, kUint16Max, message.size, error);
    }
    if (key == "args") {
        return parseArgs(value, message, error);
    }
    error = "unknown key '" + key + "'";
    return false;
}

bool HintScript::parseDisplay(const std::vector<Token>& tokens, ScriptCommand& command,
                              std::string& error) const {
    command.kind = ScriptCommand::Kind::kDisplay;
    norv_msg_t& message = command.message;
    message.size = norv_msg_t::kSize;
    if (!expectArguments(tokens, {"'on' or 'off'"}, 1, error)) {
        return false;
    }
    const std::string& state = tokens[1].text;
    if (state == "on") {
        message.asyncId = kDisplayOn;
        // The first check allowed a TYPE because the state was not known yet; this one withdraws
        // it, so "display on 3" reports '3' as unexpected.
        return expectArguments(tokens, {"'on' or 'off'"}, 0, error);
    }
    if (state != "off") {
        error = "display takes 'on' or 'off', not '" + state + "'";
        return false;
    }
    message.asyncId = kDisplayOff;
    return tokens.size() < 3 ||
           parseField(tokens[2].text, "TYPE", kInt32Min, kInt32Max, message.asyncType, error);
}

bool HintScript::parseSync(const std::vector<Token>& tokens, ScriptCommand& command,
                           std::string& error) const {
    command.kind = ScriptCommand::Kind::kSync;
    if (!expectArguments(tokens, {"ID"}, 1, error) || !parseId(tokens[1], command.syncId, error)) {
        return false;
    }
    // A missing TEXT and an unquoted "-" both give the empty text.
    command.text = tokens.size() > 2 ? textOf(tokens[2]) : "";
    return fitsText(command.text, kMaxSyncText, error);
}

bool HintScript::parseBattery(const std::vector<Token>& tokens, ScriptCommand& command,
                              std::string& error) const {
    command.kind = ScriptCommand::Kind::kBattery;
    if (!expectArguments(tokens, {"STATUS", "CAPACITY"}, 0, error)) {
        return false;
    }
    command.text = textOf(tokens[1]);
    return parseField(tokens[2].text, "CAPACITY", 0, kMaxCapacity, command.batteryCapacity, error);
}

bool HintScript::parseWait(const std::vector<Token>& tokens, ScriptCommand& command,
                           std::string& error) const {
    if (tokens.size() > 1 && !tokens[1].quoted && tokens[1].text == "ready") {
        command.kind = ScriptCommand::Kind::kWaitReady;
        command.waitMs = kDefaultReadyMs;
        // Drops "wait" so that "ready" takes the command word's place and the argument count
        // starts after it: "wait ready 500" leaves one argument, the optional MS.
        std::vector<Token> rest(tokens.begin() + 1, tokens.end());
        return expectArguments(rest, {}, 1, error) &&
               (rest.size() < 2 ||
                parseField(rest[1].text, "MS", 0, kInt32Max, command.waitMs, error));
    }
    command.kind = ScriptCommand::Kind::kWait;
    return expectArguments(tokens, {"MS"}, 0, error) &&
           parseField(tokens[1].text, "MS", 0, kInt32Max, command.waitMs, error);
}

// Looks at the second word to pick the form. A bare "expect" falls through to the answer form,
// where expectArguments reports the missing word.
bool HintScript::parseExpect(const std::vector<Token>& tokens, ScriptCommand& command,
                             std::string& error) const {
    if (tokens.size() > 1 && tokens[1].text == "state") {
        return parseExpectState(tokens, command, error);
    }
    if (tokens.size() > 1 && tokens[1].text == "counter") {
        return parseExpectCounter(tokens, command, error);
    }
    command.kind = ScriptCommand::Kind::kExpectAnswer;
    if (tokens.size() > 1 && tokens[1].text != "answer") {
        error = "expect takes 'answer', 'state' or 'counter', not '" + tokens[1].text + "'";
        return false;
    }
    if (!expectArguments(tokens, {"'answer'", "N"}, 0, error) ||
        !parseField(tokens[2].text, "N", kInt32Min, kInt32Max, command.expectedAnswer, error)) {
        return false;
    }
    // The current command is not in the list yet, so this sees earlier lines only. Any earlier
    // message line will do, even with waits or other commands in between.
    bool answered = std::any_of(mCommands.begin(), mCommands.end(), [](const ScriptCommand& c) {
        return c.kind == ScriptCommand::Kind::kHint || c.kind == ScriptCommand::Kind::kFeedback ||
               c.kind == ScriptCommand::Kind::kDisplay;
    });
    if (!answered) {
        error = "expect answer needs a hint, feedback or display line before it";
    }
    return answered;
}

// The first character decides: a digit or sign means a number and anything else a name. "-5"
// therefore fails as out of range and "12ab" as a bad number, and neither reaches the resolver.
bool HintScript::parseId(const Token& token, uint32_t& id, std::string& error) const {
    const std::string& text = token.text;
    bool numeric = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) ||
                                     text[0] == '-' || text[0] == '+');
    if (numeric) {
        return parseField(text, "ID", 0, kUint32Max, id, error);
    }
    if (!mResolver) {
        error = "no hint name table to look up '" + text + "'";
        return false;
    }
    if (!mResolver(text, id)) {
        error = "unknown hint name '" + text + "'";
        return false;
    }
    return true;
}

bool HintScript::parseExpectState(const std::vector<Token>& tokens, ScriptCommand& command,
                                  std::string& error) const {
    command.kind = ScriptCommand::Kind::kExpectState;
    command.waitMs = kDefaultStateWaitMs;
    if (tokens.size() < 5) {
        static const char* const kNames[] = {"FEATURE", "APP", "N"};
        // The caller has matched tokens[1], so the size is at least 2 and the index runs from 0 to
        // 2. "expect state KOVA" has three tokens and reports APP.
        error = std::string("missing ") + kNames[tokens.size() - 2];
        return false;
    }
    if (tokens.size() > 6) {
        error = "unexpected argument '" + tokens[6].text + "'";
        return false;
    }
    command.feature = tokens[2].text;
    command.text = tokens[3].text;
    if (!parseField(tokens[4].text, "N", kInt32Min, kInt32Max, command.expectedAnswer, error)) {
        return false;
    }
    return tokens.size() < 6 ||
           parseField(tokens[5].text, "MS", 0, kInt32Max, command.waitMs, error);
}

bool HintScript::parseExpectCounter(const std::vector<Token>& tokens, ScriptCommand& command,
                                    std::string& error) const {
    command.kind = ScriptCommand::Kind::kExpectCounter;
    // Starts at "counter", so rest[1] to rest[3] are PATH, OP and N, and rest[4] is the optional
    // MS.
    std::vector<Token> rest(tokens.begin() + 1, tokens.end());
    if (!expectArguments(rest, {"PATH", "OP", "N"}, 1, error)) {
        return false;
    }
    command.counterPath = rest[1].text;
    const std::string& path = command.counterPath;
    // A dot at either end or two in a row would mean a member without a name: "a..b" fails, "a.b"
    // passes.
    if (path.empty() || path.front() == '.' || path.back() == '.' ||
        path.find("..") != std::string::npos) {
        error = "PATH '" + path + "' has an empty member name";
        return false;
    }
    static const std::pair<const char*, ScriptCommand::Compare> kOps[] = {
        {"==", ScriptCommand::Compare::kEqual},
        {"<=", ScriptCommand::Compare::kAtMost},
        {">=", ScriptCommand::Compare::kAtLeast},
    };
    const auto* op = std::find_if(std::begin(kOps), std::end(kOps),
                                  [&](const auto& entry) { return rest[2].text == entry.first; });
    if (op == std::end(kOps)) {
        error = "OP takes '==', '<=' or '>=', not '" + rest[2].text + "'";
        return false;
    }
    command.compare = op->second;
    // N takes the full 64-bit range, unlike an expected answer or state. Without MS, waitMs keeps
    // the command's initial 0.
    return parseField(rest[3].text, "N", kInt64Min, kInt64Max, command.expectedCounter, error) &&
           (rest.size() < 5 || parseField(rest[4].text, "MS", 0, kInt32Max, command.waitMs, error));
}

}  // namespace lm::host
