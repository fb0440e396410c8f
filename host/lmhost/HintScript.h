// The hint script that lmhost replays: one command per line, parsed up front into a list of
// commands so that a broken script is reported before anything runs.
//
//   hint ID TYPE [TEXT] [KEY=VALUE...]       a host message for perfmodule_submit_request
//   feedback ID [TYPE [TEXT]] [KEY=VALUE...] the same for a feedback id (0x1600..0x1632), TYPE 0
//   sync ID [TEXT]                           perfmodule_sync_request_ext with a reply buffer that
//                                            starts out holding TEXT; the answer is read from the
//                                            dump
//   display off [TYPE] | display on          hint 0x1040 (TYPE default 0) / 0x1041
//   battery STATUS CAPACITY                  rewrites the battery files (CAPACITY 0..100)
//   wait MS                                  pauses the replay
//   wait ready [MS]                          polls the dump until the module has finished its
//                                            start-up (MS default 10000); the run fails when it
//                                            has not, at once when start-up has given up
//   expect state FEATURE APP N [MS]          the run fails unless FEATURE's state database holds
//                                            state N for APP within MS ms (default 5000); an APP
//                                            without a row is in state 0
//   expect answer N                          the run fails unless the previous hint, feedback or
//                                            display line was answered with N
//   expect counter PATH OP N [MS]            the run fails unless the integer at PATH of the JSON
//                                            dump (members joined by '.', such as
//                                            features.KOVA.delivery.lost) compares to N by OP
//                                            (==, <= or >=) within MS ms (default 0: one look)
//   dump                                     prints the module's text dump
//
// Tokens are separated by blanks; a token in double quotes may hold blanks and is always text
// (never a key); an unquoted "-" is an empty text. '#' outside quotes starts a comment. Numbers are
// decimal, 0x-hex or 0-octal and must fit their field. Keys: param1..param7, args=N,N,... (at most
// 97 values), size (the message's size field, 672 unless given). TEXT holds at most 223 bytes.
// An ID that does not start like a number is a hint name, given to the name resolver.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "NorvMsg.h"

namespace lm::host {

struct ScriptCommand {
    enum class Kind {
        kHint,
        kFeedback,
        kDisplay,
        kSync,
        kBattery,
        kWait,
        kWaitReady,
        kExpectAnswer,
        kExpectState,
        kExpectCounter,
        kDump
    };
    enum class Compare { kEqual, kAtMost, kAtLeast };

    Kind kind = Kind::kHint;
    int line = 0;
    norv_msg_t message{};     // kHint, kFeedback, kDisplay: the message as the host sends it
    uint32_t syncId = 0;      // kSync
    std::string text;         // kSync: the reply buffer's initial text; kBattery: the status
    int batteryCapacity = 0;  // kBattery
    int waitMs = 0;           // kWait, kWaitReady, kExpectState, kExpectCounter
    int expectedAnswer = 0;   // kExpectAnswer; kExpectState: the state
    std::string feature;      // kExpectState (the application is in `text`)
    std::string counterPath;  // kExpectCounter
    Compare compare = Compare::kEqual;  // kExpectCounter
    int64_t expectedCounter = 0;        // kExpectCounter
};

struct ScriptError {
    int line = 0;
    std::string message;
};

class HintScript {
  public:
    // Translates a hint name into its id; false when the name is unknown.
    using NameResolver = std::function<bool(const std::string& name, uint32_t& id)>;

    // Without a resolver, every hint name is an error.
    explicit HintScript(NameResolver resolver = {});

    // The resolver of lmhost: the module's own hint name table, so a script reads like a config.
    static bool moduleHintName(const std::string& name, uint32_t& id);

    // Parses the whole script. On the first error, fills `error` and returns false; the commands
    // parsed so far stay.
    bool parse(std::istream& in, ScriptError& error);

    const std::vector<ScriptCommand>& commands() const { return mCommands; }

    // One token of a line, without its quotes.
    struct Token {
        std::string text;
        bool quoted = false;
    };

  private:
    bool tokenize(const std::string& line, std::vector<Token>& tokens, std::string& error) const;
    bool parseLine(const std::vector<Token>& tokens, ScriptCommand& command,
                   std::string& error) const;
    bool parseMessage(const std::vector<Token>& tokens, size_t minPositional,
                      ScriptCommand& command, std::string& error) const;
    bool parseDisplay(const std::vector<Token>& tokens, ScriptCommand& command,
                      std::string& error) const;
    bool parseSync(const std::vector<Token>& tokens, ScriptCommand& command,
                   std::string& error) const;
    bool parseBattery(const std::vector<Token>& tokens, ScriptCommand& command,
                      std::string& error) const;
    bool parseWait(const std::vector<Token>& tokens, ScriptCommand& command,
                   std::string& error) const;
    bool parseExpectState(const std::vector<Token>& tokens, ScriptCommand& command,
                          std::string& error) const;
    bool parseExpectCounter(const std::vector<Token>& tokens, ScriptCommand& command,
                            std::string& error) const;
    bool parseExpect(const std::vector<Token>& tokens, ScriptCommand& command,
                     std::string& error) const;
    bool parseId(const Token& token, uint32_t& id, std::string& error) const;
    static bool parseKey(const std::string& token, norv_msg_t& message, std::string& error);

    NameResolver mResolver;
    std::vector<ScriptCommand> mCommands;
};

}  // namespace lm::host
