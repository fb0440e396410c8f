/*
 * Checks the hint script parser: which commands an accepted script becomes, and which line and
 * message a rejected one reports. Accepted scripts go through parsed, which turns each command
 * into one line of text with describe, so that cases can compare plain strings. Rejected scripts
 * go through failure, which hands back the ScriptError. Both helpers build a new parser for each
 * script, and only the last test gives it a name resolver.
 */
#include <HintScript.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace lm::host {
namespace {

// One line per command, showing every field the command sets (numbers left at 0 are omitted).
std::string describe(const ScriptCommand& command) {
    std::ostringstream out;
    out << command.line << " ";
    const norv_msg_t& m = command.message;
    // There is no default branch: a kind without a case prints nothing but its line number, so a
    // new kind needs a case here before its fields can be compared.
    switch (command.kind) {
        case ScriptCommand::Kind::kHint:
        case ScriptCommand::Kind::kFeedback:
        case ScriptCommand::Kind::kDisplay: {
            // Indexed by the value of the kind, so kHint, kFeedback and kDisplay have to stay 0, 1
            // and 2 in this order.
            static const char* const kWords[] = {"hint", "feedback", "display"};
            // std::hex stays in force on the stream, so std::dec has to follow the ID or the type
            // and all later numbers would print in hexadecimal.
            out << kWords[static_cast<int>(command.kind)] << " 0x" << std::hex << m.asyncId
                << std::dec << " type=" << m.asyncType << " '" << m.text << "'";
            const std::pair<const char*, int64_t> params[] = {
                {"param1", m.param1}, {"param2", m.param2}, {"param3", m.param3},
                {"param4", m.param4}, {"param5", m.param5}, {"param6", m.param6},
                {"param7", m.param7}};
            for (const auto& [name, value] : params) {
                // A script that writes param1=0 therefore reads the same here as one that leaves
                // param1 out.
                if (value != 0) {
                    out << " " << name << "=" << value;
                }
            }
            if (m.numArgs != 0) {
                out << " args=";
                for (int i = 0; i < m.numArgs; ++i) {
                    out << (i ? "," : "") << m.args[i];
                }
            }
            // Without a size key the message keeps kSize, which is not printed. A script with
            // size=671 must show that very number, so the parser may not correct it.
            if (m.size != norv_msg_t::kSize) {
                out << " size=" << m.size;
            }
            break;
        }
        case ScriptCommand::Kind::kSync:
            out << "sync 0x" << std::hex << command.syncId << std::dec << " '" << command.text
                << "'";
            break;
        case ScriptCommand::Kind::kBattery:
            out << "battery '" << command.text << "' " << command.batteryCapacity;
            break;
        case ScriptCommand::Kind::kWait:
            out << "wait " << command.waitMs;
            break;
        case ScriptCommand::Kind::kWaitReady:
            out << "wait ready " << command.waitMs;
            break;
        case ScriptCommand::Kind::kExpectAnswer:
            out << "expect answer " << command.expectedAnswer;
            break;
        case ScriptCommand::Kind::kExpectState:
            out << "expect state " << command.feature << " '" << command.text << "' "
                << command.expectedAnswer << " within " << command.waitMs;
            break;
        case ScriptCommand::Kind::kExpectCounter: {
            // Indexed by the value of compare, so the enumerators have to keep the order equal, at
            // most, at least.
            static const char* const kOps[] = {"==", "<=", ">="};
            out << "expect counter '" << command.counterPath << "' "
                << kOps[static_cast<int>(command.compare)] << " " << command.expectedCounter
                << " within " << command.waitMs;
            break;
        }
        case ScriptCommand::Kind::kDump:
            out << "dump";
            break;
    }
    return out.str();
}

std::vector<std::string> parsed(const std::string& script, HintScript::NameResolver resolver = {}) {
    HintScript parser(std::move(resolver));
    std::istringstream in(script);
    ScriptError error;
    // A script that fails to parse is recorded with its line and message, and the function still
    // returns the commands the parser holds, so the caller's comparison runs as well.
    EXPECT_TRUE(parser.parse(in, error)) << error.line << ": " << error.message;
    std::vector<std::string> out;
    for (const ScriptCommand& command : parser.commands()) {
        out.push_back(describe(command));
    }
    return out;
}

// Runs a script that must be refused and returns the error for the caller to compare. A script
// that parses after all is recorded as a failure together with its text.
ScriptError failure(const std::string& script, HintScript::NameResolver resolver = {}) {
    HintScript parser(std::move(resolver));
    std::istringstream in(script);
    ScriptError error;
    EXPECT_FALSE(parser.parse(in, error)) << script;
    return error;
}

// Builds the value of an args key: numbers(3) gives 1,2,3. The tests use it with 97, the most
// values accepted, and with 98, the first count refused.
std::string numbers(int count) {
    std::string list;
    for (int i = 1; i <= count; ++i) {
        list += (i > 1 ? "," : "") + std::to_string(i);
    }
    return list;
}

TEST(HintScriptTest, ParsesEachCommand) {
    struct Case {
        std::string script;
        // Written in the form describe gives, so the leading number is the script line on which
        // the command stands, not its position in the list.
        std::vector<std::string> commands;
    };
    // The longest TEXT a hint accepts; the error cases refuse 224 bytes.
    const std::string text223(223, 't');
    const Case cases[] = {
        {"hint 0x1001 1 com.a param1=-1 param2=5 param3=3 param4=0x7fffffff param5=5 param6=6 "
         "param7=65535 args=1,-2,0x10",
         {"1 hint 0x1001 type=1 'com.a' param1=-1 param2=5 param3=3 param4=2147483647 param5=5 "
          "param6=6 param7=65535 args=1,-2,16"}},
        {"hint 4162 0", {"1 hint 0x1042 type=0 ''"}},
        {"hint 0xFFFFFFFF -2147483648 x", {"1 hint 0xffffffff type=-2147483648 'x'"}},
        {"hint 1 1 \"com.a b#c=d\"", {"1 hint 0x1 type=1 'com.a b#c=d'"}},
        {"hint 1 1 -\nhint 1 1 \"-\"\nhint 1 1 \"\"",
         {"1 hint 0x1 type=1 ''", "2 hint 0x1 type=1 '-'", "3 hint 0x1 type=1 ''"}},
        {"hint 1 1 param2=4 app", {"1 hint 0x1 type=1 'app' param2=4"}},
        {"hint 1 1 " + text223, {"1 hint 0x1 type=1 '" + text223 + "'"}},
        {"hint 1 1 args=" + numbers(97), {"1 hint 0x1 type=1 '' args=" + numbers(97)}},
        {"hint 1 1 args=", {"1 hint 0x1 type=1 ''"}},
        {"hint 1 1 size=671", {"1 hint 0x1 type=1 '' size=671"}},
        {"hint 010 1", {"1 hint 0x8 type=1 ''"}},
        {"# comment\n\n  \t \nhint 1 2 x # tail\n\thint 1 3 y#tail\r\n",
         {"4 hint 0x1 type=2 'x'", "5 hint 0x1 type=3 'y'"}},
        {"feedback 0x1601\nfeedback 0x1632 3 \"com.a\" param2=7",
         {"1 feedback 0x1601 type=0 ''", "2 feedback 0x1632 type=3 'com.a' param2=7"}},
        {"display off\ndisplay off 99\ndisplay on",
         {"1 display 0x1040 type=0 ''", "2 display 0x1040 type=99 ''",
          "3 display 0x1041 type=0 ''"}},
        {"sync 0x1604\nsync 5636 \"com.a b\"\nsync 1 -",
         {"1 sync 0x1604 ''", "2 sync 0x1604 'com.a b'", "3 sync 0x1 ''"}},
        {"battery Charging 80\nbattery \"Not charging\" 0",
         {"1 battery 'Charging' 80", "2 battery 'Not charging' 0"}},
        {"wait 0\nwait 250", {"1 wait 0", "2 wait 250"}},
        {"wait ready\nwait ready 0\nwait ready 2500 # start-up",
         {"1 wait ready 10000", "2 wait ready 0", "3 wait ready 2500"}},
        {"hint 1 1\nexpect answer -1\nwait 1\nexpect answer 0x10\nfeedback 0x1601\nexpect answer 7",
         {"1 hint 0x1 type=1 ''", "2 expect answer -1", "3 wait 1", "4 expect answer 16",
          "5 feedback 0x1601 type=0 ''", "6 expect answer 7"}},
        {"display on\nexpect answer 0", {"1 display 0x1041 type=0 ''", "2 expect answer 0"}},
        {"expect state AppClassifier com.a 2\nexpect state \"My Feature\" \"com b\" 98 100",
         {"1 expect state AppClassifier 'com.a' 2 within 5000",
          "2 expect state My Feature 'com b' 98 within 100"}},
        {"expect counter features.KOVA.delivery.lost == 0\n"
         "expect counter module.hints.accepted >= 0x10 250\n"
         "expect counter \"features.My Feature.runAsync.maxUs\" <= -9223372036854775808\n"
         "expect counter a >= 9223372036854775807",
         {"1 expect counter 'features.KOVA.delivery.lost' == 0 within 0",
          "2 expect counter 'module.hints.accepted' >= 16 within 250",
          "3 expect counter 'features.My Feature.runAsync.maxUs' <= -9223372036854775808 within 0",
          "4 expect counter 'a' >= 9223372036854775807 within 0"}},
        {"dump\nhint 1 1\ndump # at the end", {"1 dump", "2 hint 0x1 type=1 ''", "3 dump"}},
        {"", {}},
    };
    // Values left out get defaults, which the expected lines spell out: 10000 ms for wait ready,
    // 5000 ms for expect state, 0 ms for expect counter and type 0 for feedback and display. An
    // expect answer need not follow its hint directly, since a wait may stand between them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(parsed(c.script), c.commands);
    }
}

TEST(HintScriptTest, ReportsTheFirstErrorWithItsLine) {
    struct Case {
        std::string script;
        int line;
        std::string message;
    };
    const Case cases[] = {
        {"foo 1", 1, "unknown command 'foo'"},
        {"hint 1 1\n# c\nhint", 3, "missing ID"},
        {"hint 1 1\nbogus\nfoo", 2, "unknown command 'bogus'"},
        {"hint 0x1001", 1, "missing TYPE"},
        {"hint 0x10zz 1", 1, "bad number '0x10zz' for ID"},
        {"hint 0x100000000 1", 1, "ID '0x100000000' out of range 0..4294967295"},
        {"hint -1 1", 1, "ID '-1' out of range 0..4294967295"},
        {"hint 1 abc", 1, "bad number 'abc' for TYPE"},
        {"hint 1 2147483648", 1, "TYPE '2147483648' out of range -2147483648..2147483647"},
        {"hint 1 1 a b", 1, "unexpected argument 'b'"},
        {"hint 1 1 " + std::string(224, 'x'), 1, "TEXT is 224 bytes, at most 223"},
        {"hint 1 1 param8=1", 1, "unknown key 'param8'"},
        {"hint 1 1 param1=", 1, "bad number '' for param1"},
        {"hint 1 1 param7=65536", 1, "param7 '65536' out of range 0..65535"},
        {"hint 1 1 size=-1", 1, "size '-1' out of range 0..65535"},
        {"hint 1 1 args=1,,2", 1, "bad number '' for args"},
        {"hint 1 1 args=1,", 1, "bad number '' for args"},
        {"hint 1 1 args=" + numbers(98), 1, "args holds 98 values, at most 97"},
        {"hint 1 1 \"abc", 1, "unterminated quote"},
        {"hint 1 1 \"a\"b", 1, "text after closing quote"},
        {"hint 1 1 a\"b", 1, "unexpected quote in 'a\"b'"},
        {"hint VENDOR_HINT_ACTIVITY_START 1", 1,
         "no hint name table to look up 'VENDOR_HINT_ACTIVITY_START'"},
        {"feedback", 1, "missing ID"},
        {"feedback 0x15FF", 1, "feedback ID 0x15FF outside 0x1600..0x1632"},
        {"feedback 0x1633 0", 1, "feedback ID 0x1633 outside 0x1600..0x1632"},
        {"feedback 0x1601 x", 1, "bad number 'x' for TYPE"},
        {"display", 1, "missing 'on' or 'off'"},
        {"display dim", 1, "display takes 'on' or 'off', not 'dim'"},
        {"display on 1", 1, "unexpected argument '1'"},
        {"display off 1 2", 1, "unexpected argument '2'"},
        {"display off x", 1, "bad number 'x' for TYPE"},
        {"sync", 1, "missing ID"},
        {"sync 1 a b", 1, "unexpected argument 'b'"},
        {"sync 1 " + std::string(4096, 'x'), 1, "TEXT is 4096 bytes, at most 4095"},
        {"battery", 1, "missing STATUS"},
        {"battery Full", 1, "missing CAPACITY"},
        {"battery Full 101", 1, "CAPACITY '101' out of range 0..100"},
        {"battery Full 50 x", 1, "unexpected argument 'x'"},
        {"wait", 1, "missing MS"},
        {"wait -5", 1, "MS '-5' out of range 0..2147483647"},
        {"wait 1 2", 1, "unexpected argument '2'"},
        {"wait 1.5", 1, "bad number '1.5' for MS"},
        {"wait ready x", 1, "bad number 'x' for MS"},
        {"wait ready -1", 1, "MS '-1' out of range 0..2147483647"},
        {"wait ready 1 2", 1, "unexpected argument '2'"},
        {"wait \"ready\"", 1, "bad number 'ready' for MS"},
        {"hint 1 1\nexpect", 2, "missing 'answer'"},
        {"hint 1 1\nexpect answer", 2, "missing N"},
        {"hint 1 1\nexpect answer x", 2, "bad number 'x' for N"},
        {"hint 1 1\nexpect answer 2147483648", 2,
         "N '2147483648' out of range -2147483648..2147483647"},
        {"hint 1 1\nexpect answer 1 2", 2, "unexpected argument '2'"},
        {"hint 1 1\nexpect state com.a 2", 2, "missing N"},
        {"expect state", 1, "missing FEATURE"},
        {"expect state F", 1, "missing APP"},
        {"expect state F com.a x", 1, "bad number 'x' for N"},
        {"expect state F com.a 2 -1", 1, "MS '-1' out of range 0..2147483647"},
        {"expect state F com.a 2 10 x", 1, "unexpected argument 'x'"},
        {"hint 1 1\nexpect sky 2", 2, "expect takes 'answer', 'state' or 'counter', not 'sky'"},
        {"expect counter", 1, "missing PATH"},
        {"expect counter a.b", 1, "missing OP"},
        {"expect counter a.b ==", 1, "missing N"},
        {"expect counter a.b == 1 2 3", 1, "unexpected argument '3'"},
        {"expect counter a.b < 1", 1, "OP takes '==', '<=' or '>=', not '<'"},
        {"expect counter a.b = 1", 1, "OP takes '==', '<=' or '>=', not '='"},
        {"expect counter a.b != 1", 1, "OP takes '==', '<=' or '>=', not '!='"},
        {"expect counter a.b == x", 1, "bad number 'x' for N"},
        {"expect counter a.b == 9223372036854775808", 1,
         "N '9223372036854775808' out of range -9223372036854775808..9223372036854775807"},
        {"expect counter a.b == 1 -1", 1, "MS '-1' out of range 0..2147483647"},
        {"expect counter .a == 1", 1, "PATH '.a' has an empty member name"},
        {"expect counter a. == 1", 1, "PATH 'a.' has an empty member name"},
        {"expect counter a..b == 1", 1, "PATH 'a..b' has an empty member name"},
        {"expect counter \"\" == 1", 1, "PATH '' has an empty member name"},
        {"dump now", 1, "unexpected argument 'now'"},
        {"sync 1\nwait 5\nexpect answer 0", 3,
         "expect answer needs a hint, feedback or display line before it"},
    };
    // Fields are taken strictly by position: in expect state com.a 2 the app name becomes FEATURE
    // and 2 becomes APP, so the complaint is a missing N. An expect answer is checked against the
    // lines before it while parsing, and neither sync nor wait counts as a line that gives an
    // answer.
    for (const Case& c : cases) {
        // Some scripts run to thousands of bytes, so the trace shows only their first 40.
        SCOPED_TRACE(c.script.substr(0, 40));
        ScriptError error = failure(c.script);
        EXPECT_EQ(error.line, c.line);
        // Messages are compared whole, so a change of wording in the parser has to be made in the
        // table too.
        EXPECT_EQ(error.message, c.message);
    }
}

TEST(HintScriptTest, HintNamesGoThroughTheResolver) {
    // Knows a single name and compares it in full. For any other name it returns false and leaves
    // id alone, which the parser has to turn into an error of its own.
    auto resolver = [](const std::string& name, uint32_t& id) {
        if (name != "VENDOR_HINT_ACTIVITY_START") {
            return false;
        }
        id = 0x1001;
        return true;
    };
    // The sync command looks names up in the same way as hint, so both lines must end with 0x1001.
    EXPECT_EQ(parsed("hint VENDOR_HINT_ACTIVITY_START 1 com.a\nsync VENDOR_HINT_ACTIVITY_START",
                     resolver),
              (std::vector<std::string>{"1 hint 0x1001 type=1 'com.a'", "2 sync 0x1001 ''"}));

    // One letter more than the known name. The message differs from the one given when there is no
    // resolver at all, which speaks of a missing hint name table.
    ScriptError error = failure("hint 1 1\nhint VENDOR_HINT_ACTIVITY_STARTS 1", resolver);
    EXPECT_EQ(error.line, 2);
    EXPECT_EQ(error.message, "unknown hint name 'VENDOR_HINT_ACTIVITY_STARTS'");
}

}  // namespace
}  // namespace lm::host
