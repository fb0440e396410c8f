// The feature XML parser: every element over small documents compared as whole records, the
// sample configuration end to end, documents that do not load, and the integer-list rule.
#include <lm/DynamicLoader.h>
#include <lm/FeatureXML.h>
#include <lm/HintIds.h>

#include <climits>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "LmTestEnv.h"
#include "RecordText.h"

namespace {

using lm::test::describe;

// Feeds small XML documents to FeatureXML and checks the FeatureInfo that comes out, mostly by
// comparing its describe text with that of an expected record built from defaults. The parser
// filters blocks by the target name of the vendor object published in the DynamicLoader singleton,
// so a test calls useTarget before getFeatureInfo, and TearDown withdraws the object again. Two
// tables drive the parameterised tests: kParseCases for documents that load and kLoadCases for
// those that do not. Log counts are checked beside the records, so an extra message fails a test
// even when the record is right. The integer-list test at the end needs neither vendor nor log and
// runs without the fixture.
constexpr char kComponent[] = "FeatureXML";
constexpr const char* kNoVendor = nullptr;

constexpr uint32_t kActivityStart = lm::VENDOR_HINT_ACTIVITY_START;
constexpr uint32_t kDisplayOff = lm::VENDOR_HINT_DISPLAY_OFF;
constexpr uint32_t kDisplayOn = lm::VENDOR_HINT_DISPLAY_ON;
constexpr uint32_t kFirstDraw = lm::VENDOR_HINT_FIRST_DRAW;
constexpr uint32_t kTapEvent = lm::VENDOR_HINT_TAP_EVENT;
constexpr uint32_t kDragStart = lm::VENDOR_HINT_DRAG_START;
constexpr uint32_t kDragEnd = lm::VENDOR_HINT_DRAG_END;
constexpr uint32_t kKill = lm::VENDOR_HINT_KILL;

// The host's vendor object, reduced to the target name.
class TestEngine : public HostEngine {
  public:
    explicit TestEngine(std::string target) : mTarget(std::move(target)) {}
    // The pointer refers to mTarget's own storage, so it stays valid only while this engine lives.
    const char* getTargetName() const override { return mTarget.c_str(); }

  private:
    std::string mTarget;
};

class FeatureXMLTest : public lm::test::LmTest {
  protected:
    void TearDown() override {
        // The loader is a singleton that outlives the fixture, while the engine dies with it.
        // Without this reset the next test would start with a pointer to a destroyed object.
        DynamicLoader::getInstance()->mCurrVendor.store(nullptr, std::memory_order_release);
        LmTest::TearDown();
    }

    // Gives the host a vendor object with this target name; kNoVendor removes it.
    void useTarget(const char* target) {
        mEngine = target != nullptr ? std::make_unique<TestEngine>(target) : nullptr;
        // The loader receives a bare pointer and mEngine keeps the ownership, so the member has to
        // live as long as the engine is published. For kNoVendor, mEngine is empty and get()
        // stores null, which is the state the parser reports as an empty vendor.
        DynamicLoader::getInstance()->mCurrVendor.store(mEngine.get(), std::memory_order_release);
    }

    // Counts the records of all components, not just the parser's. Comparing it with the number of
    // expected messages therefore also proves that nothing else was logged.
    size_t logged() const { return mLog->records().size(); }

    std::unique_ptr<TestEngine> mEngine;
};

// Builds one element of a meter's trigger set. The set orders and compares by all three values, so
// two triggers that differ only in primary are both kept.
AsyncInfo trigger(bool primary, uint32_t id, int32_t type) {
    AsyncInfo info;
    info.primary = primary;
    info.asyncId = id;
    info.asyncType = type;
    return info;
}

// The defaults match those of a fresh MeterInfo, so an expected meter names only what its document
// sets. An omitted samples value means that the parser must have left 0.
MeterInfo meter(std::string name, std::set<AsyncInfo> triggers = {},
                std::vector<std::string> fields = {},
                std::unordered_map<std::string, std::string> configs = {}, int32_t samples = 0) {
    MeterInfo info;
    info.name = std::move(name);
    info.triggers = std::move(triggers);
    info.fields = std::move(fields);
    info.configs = std::move(configs);
    info.samples = samples;
    return info;
}

// One document and the record it gives: `expect` turns a default record into the expected one,
// so every field it does not touch must keep its default.
struct ParseCase {
    const char* name;
    const char* target;  // the host's target name, or kNoVendor
    const char* xml;
    // Runs on a fresh FeatureInfo inside the test, so cases share no state and may run in any
    // order.
    std::function<void(FeatureInfo&)> expect;
};

// Cases print as their names, which CTest then uses in the test names.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.name;
}

const ParseCase kParseCases[] = {
    // Single texts.
    {"SingleTextsComeFromTheFirstElement", "T1",
     "<F><Name>First</Name><DependsOn>A</DependsOn><Name>Second</Name><DependsOn>B</DependsOn>"
     "</F>",
     [](FeatureInfo& e) {
         // At the root the first element of a name wins and repeats are ignored. Inside a meter it
         // is the other way round: there the last Name counts.
         e.name = "First";
         e.dependsOn = "A";
     }},
    {"TextKeepsBlanksAndDecodesEntities", "T1",
     "<F>\n  <Name> A &amp; B&#x21;\n</Name>\n  <DependsOn><![CDATA[<Other>]]></DependsOn>\n</F>",
     [](FeatureInfo& e) {
         // Text is not trimmed: the leading blank and the newline before the end tag survive, and
         // the entity &#x21; becomes an exclamation mark. The CDATA content is plain text, so its
         // angle brackets do not open an element.
         e.name = " A & B!\n";
         e.dependsOn = "<Other>";
     }},
    {"TextIsEmptyWhenTheFirstChildIsAnElement", "T1", "<F><Name><b>x</b>tail</Name></F>",
     [](FeatureInfo&) {}},
    {"AnyRootNameAndOrder", "T1",
     "<Whatever><DependsOn>D</DependsOn><Unknown/><Name>N</Name></Whatever>",
     [](FeatureInfo& e) {
         e.name = "N";
         e.dependsOn = "D";
     }},
    {"OnlyUnknownElementsGiveDefaults", "T1",
     "<F><Feature><Name>nested</Name></Feature><name>lower case</name><Trigger><AsyncId>"
     "VENDOR_HINT_KILL</AsyncId></Trigger><App>a</App></F>",
     [](FeatureInfo&) {}},

    // Meters.
    {"SamplesRequiredAndMetersFromTheFirstMetersOnly", "T1",
     "<F><Meters><SamplesRequired>7</SamplesRequired><Meter><Name>A</Name></Meter>"
     "<SamplesRequired>8</SamplesRequired><Meter><Name>B</Name></Meter></Meters>"
     "<Meters><SamplesRequired>9</SamplesRequired><Meter><Name>Late</Name></Meter></Meters></F>",
     [](FeatureInfo& e) {
         // Both 7 and the two meters come from the first Meters element. Its second
         // SamplesRequired (8) loses to the first, yet its second Meter still counts, and the
         // whole second Meters element is skipped.
         e.samplesRequired = 7;
         e.meters = {meter("A"), meter("B")};
     }},
    {"IntegerTextsNeedALeadingDigit", "T1",
     "<F><Meters><SamplesRequired>12ab</SamplesRequired>"
     "<Meter><Samples> 3</Samples></Meter><Meter><Samples>-2</Samples></Meter>"
     "<Meter><Samples>+4</Samples></Meter><Meter><Samples/></Meter>"
     "<Meter><Samples>007</Samples></Meter><Meter><Samples>2147483647</Samples></Meter>"
     "<Meter><Samples>4</Samples><Samples>x</Samples></Meter>"
     "<Meter><Samples>4</Samples><Samples>6</Samples></Meter></Meters></F>",
     [](FeatureInfo& e) {
         // Reading stops at the first character that is not a digit, so 12ab gives 12.
         e.samplesRequired = 12;
         // The first four meters keep 0 because a blank, a sign or an empty text is not a leading
         // digit. 007 is read as decimal 7. In the last two meters a repeated Samples replaces the
         // value only when it is readable: 4 then x stays 4, while 4 then 6 becomes 6.
         e.meters = {meter(""),
                     meter(""),
                     meter(""),
                     meter(""),
                     meter("", {}, {}, {}, 7),
                     meter("", {}, {}, {}, INT32_MAX),
                     meter("", {}, {}, {}, 4),
                     meter("", {}, {}, {}, 6)};
     }},
    {"MeterChildrenInDocumentOrder", "T1",
     "<F><Meters><Meter><Name>First</Name>"
     "<Fields><Field>pid</Field><Other>comm</Other><Field/></Fields>"
     "<Configs><Rate>10</Rate><Mode>a</Mode><Rate>20</Rate></Configs><Unknown>x</Unknown>"
     "<Name>Second</Name><Fields><F>utime</F></Fields><Configs><Mode>b</Mode></Configs>"
     "</Meter></Meters></F>",
     [](FeatureInfo& e) {
         // Repeated children of one meter add up in document order. Fields takes the text of every
         // child whatever its element name, including an empty one, and the second Fields block
         // appends to the list. Configs entries overwrite by key, so Rate ends at 20 and Mode at
         // b.
         e.meters = {
             meter("Second", {}, {"pid", "comm", "", "utime"}, {{"Rate", "20"}, {"Mode", "b"}})};
     }},
    {"MeterLastNameWinsEvenWhenEmpty", "T1",
     "<F><Meters><Meter><Name>A</Name><Name></Name></Meter><Meter/><Meter><Name>C</Name>"
     "</Meter></Meters></F>",
     [](FeatureInfo& e) {
         // An empty later Name is still an assignment and clears A. This differs from Samples,
         // Primary and AsyncId, where an empty repeat leaves the earlier value alone.
         e.meters = {meter(""), meter(""), meter("C")};
     }},
    {"MeterTriggerSetKeepsEqualTriggersOnceAndFalseFirst", "T1",
     "<F><Meters><Meter><Name>M</Name><Triggers>"
     "<Trigger><AsyncId>VENDOR_HINT_TAP_EVENT</AsyncId><AsyncType>2</AsyncType></Trigger>"
     "<Trigger><AsyncId>VENDOR_HINT_TAP_EVENT</AsyncId><AsyncType>2</AsyncType>"
     "<Primary>true</Primary></Trigger></Triggers>"
     "<Triggers><Trigger><AsyncId>VENDOR_HINT_TAP_EVENT</AsyncId><AsyncType>2</AsyncType>"
     "<Primary>false</Primary></Trigger></Triggers>"
     "</Meter><Meter><Name>N</Name></Meter></Meters></F>",
     [](FeatureInfo& e) {
         // The first trigger has no Primary and so counts as true, which makes it equal to the
         // second; the set keeps one of them. The third, from the second Triggers block, differs
         // in primary and stays as a separate entry.
         e.meters = {meter("M", {trigger(false, kTapEvent, 2), trigger(true, kTapEvent, 2)}),
                     meter("N")};
         // The feature's map holds only id and type, so all three triggers fold into the single
         // type 2.
         e.triggers[kTapEvent] = {2};
     }},
    {"FeatureTriggersMergeFeatureAndMeterTriggers", "T1",
     "<F><Triggers><Trigger><AsyncId>VENDOR_HINT_DISPLAY_ON</AsyncId><AsyncType>1</AsyncType>"
     "</Trigger></Triggers>"
     "<Meters><Meter><Name>M</Name><Triggers><Trigger><AsyncId>VENDOR_HINT_DISPLAY_ON</AsyncId>"
     "<AsyncType>2</AsyncType></Trigger></Triggers></Meter></Meters></F>",
     [](FeatureInfo& e) {
         e.meters = {meter("M", {trigger(true, kDisplayOn, 2)})};
         // A meter's triggers are also entered in the feature's own map: type 1 comes from the
         // root and type 2 from the meter. The meter itself gets only its own trigger.
         e.triggers[kDisplayOn] = {1, 2};
     }},

    // Triggers.
    {"PrimaryIsFalseForAnyTextButTrue", "T1",
     "<F><Meters><Meter><Triggers>"
     "<Trigger><AsyncId>VENDOR_HINT_KILL</AsyncId><AsyncType>1</AsyncType>"
     "<Primary>true</Primary></Trigger>"
     "<Trigger><AsyncId>VENDOR_HINT_KILL</AsyncId><AsyncType>2</AsyncType>"
     "<Primary> true </Primary></Trigger>"
     "<Trigger><AsyncId>VENDOR_HINT_KILL</AsyncId><AsyncType>3</AsyncType>"
     "<Primary>TRUE</Primary></Trigger>"
     "<Trigger><AsyncId>VENDOR_HINT_KILL</AsyncId><AsyncType>4</AsyncType>"
     "<Primary>1</Primary></Trigger>"
     "<Trigger><AsyncId>VENDOR_HINT_KILL</AsyncId><AsyncType>5</AsyncType><Primary/></Trigger>"
     "<Trigger><AsyncId>VENDOR_HINT_KILL</AsyncId><AsyncType>6</AsyncType>"
     "<Primary>false</Primary><Primary/></Trigger>"
     "</Triggers></Meter></Meters></F>",
     [](FeatureInfo& e) {
         // The comparison is exact, so blanks, capitals and 1 all read as false. An empty Primary
         // changes nothing: type 5 keeps the default true, and type 6 keeps the false set just
         // before it.
         e.meters = {meter(
             "", {trigger(true, kKill, 1), trigger(false, kKill, 2), trigger(false, kKill, 3),
                  trigger(false, kKill, 4), trigger(true, kKill, 5), trigger(false, kKill, 6)})};
         // Primary plays no part here; all six types are entered under the id.
         e.triggers[kKill] = {1, 2, 3, 4, 5, 6};
     }},
    {"AsyncTypeTexts", "T1",
     "<F><Triggers>"
     "<Trigger><AsyncId>VENDOR_HINT_TAP_EVENT</AsyncId><AsyncType> 3</AsyncType></Trigger>"
     "<Trigger><AsyncId>VENDOR_HINT_DRAG_START</AsyncId><AsyncType>-2</AsyncType></Trigger>"
     "<Trigger><AsyncId>VENDOR_HINT_DRAG_END</AsyncId><AsyncType>3x</AsyncType></Trigger>"
     "<Trigger><AsyncId>VENDOR_HINT_KILL</AsyncId></Trigger>"
     "<Trigger><AsyncType>4</AsyncType><AsyncId>VENDOR_HINT_FIRST_DRAW</AsyncId>"
     "<AsyncType>5</AsyncType><AsyncType>x</AsyncType></Trigger>"
     "</Triggers></F>",
     [](FeatureInfo& e) {
         // A blank or a minus sign is not a leading digit, so the type keeps its default of -1,
         // the value that stands for any type. Even -2 ends up as -1.
         e.triggers[kTapEvent] = {-1};
         e.triggers[kDragStart] = {-1};
         // The digits before the x are enough, as with SamplesRequired.
         e.triggers[kDragEnd] = {3};
         e.triggers[kKill] = {-1};
         // The type may stand before or after the id. 4 is replaced by 5, and the unreadable x
         // leaves 5 in place.
         e.triggers[kFirstDraw] = {5};
     }},
    {"UnknownHintNamesGiveIdZero", "T1",
     "<F><Triggers>"
     "<Trigger><AsyncId>VENDOR_HINT_NOPE</AsyncId><AsyncType>1</AsyncType></Trigger>"
     "<Trigger><AsyncId>vendor_hint_kill</AsyncId><AsyncType>2</AsyncType></Trigger>"
     "<Trigger><AsyncId> VENDOR_HINT_KILL</AsyncId><AsyncType>3</AsyncType></Trigger>"
     "<Trigger><AsyncId>VENDOR_HINT_KILL</AsyncId><AsyncId/><AsyncType>4</AsyncType></Trigger>"
     "<Trigger><AsyncId>VENDOR_HINT_KILL</AsyncId><AsyncId>VENDOR_HINT_NOPE</AsyncId>"
     "<AsyncType>5</AsyncType></Trigger>"
     "<Trigger/>"
     "</Triggers></F>",
     [](FeatureInfo& e) {
         // An unknown name is not dropped but entered under id 0, and names must match exactly in
         // case and blanks. Type 5 lands here because its second, unknown AsyncId overwrites the
         // known one. The -1 comes from the empty Trigger, which has neither id nor type.
         e.triggers[0] = {1, 2, 3, 5, -1};
         // An empty AsyncId does not reset the id, so type 4 stays with the hint named before it.
         e.triggers[kKill] = {4};
     }},
    {"RootTriggersFromTheFirstTriggersAndOnlyDirectChildren", "T1",
     "<F><Triggers><Trigger><AsyncId>VENDOR_HINT_KILL</AsyncId></Trigger>"
     "<Group><Trigger><AsyncId>VENDOR_HINT_DISPLAY_OFF</AsyncId></Trigger></Group></Triggers>"
     "<Triggers><Trigger><AsyncId>VENDOR_HINT_ACTIVITY_START</AsyncId></Trigger></Triggers></F>",
     [](FeatureInfo& e) { e.triggers[kKill] = {-1}; }},

    // Application lists.
    {"IgnoredAppsFromEveryBlockOnThisTarget", "T1",
     "<F><IgnoredApps><App>a</App><App/><Other>x</Other></IgnoredApps>"
     "<IgnoredApps target=\"T2\"><App>b</App></IgnoredApps>"
     "<IgnoredApps target=\"T1\"><App>c</App></IgnoredApps>"
     "<IgnoredApps target=\"t1\"><App>d</App></IgnoredApps>"
     "<IgnoredApps target=\"T1 \"><App>e</App></IgnoredApps>"
     "<IgnoredApps target=\"\"><App>f</App></IgnoredApps></F>",
     [](FeatureInfo& e) {
         // The block without a target applies everywhere and the one for T1 matches. The blocks
         // for t1, for T1 with a trailing blank and for an empty target do not, since the
         // attribute is compared exactly. An empty App still adds an empty name, while the Other
         // element is ignored.
         e.ignoredApps = {"a", "", "c"};
     }},
    {"IgnoredAppsOnAHostWithAnEmptyTargetName", "",
     "<F><IgnoredApps target=\"T1\"><App>a</App></IgnoredApps>"
     "<IgnoredApps target=\"\"><App>b</App></IgnoredApps></F>",
     [](FeatureInfo& e) { e.ignoredApps = {"b"}; }},
    {"IgnoredAppsWithoutVendorUseEveryBlock", kNoVendor,
     "<F><IgnoredApps><App>a</App></IgnoredApps>"
     "<IgnoredApps target=\"T2\"><App>b</App></IgnoredApps>"
     "<IgnoredApps target=\"T1\"><App>c</App></IgnoredApps></F>",
     [](FeatureInfo& e) {
         // With no vendor object there is no target name to compare, so the filter lets every
         // block through.
         e.ignoredApps = {"a", "b", "c"};
     }},
    {"SpuriousHintAppsFromTheFirstBlockWithoutFilter", "T1",
     "<F><SpuriousHintApps target=\"T2\"><App>a</App><App> b </App></SpuriousHintApps>"
     "<SpuriousHintApps><App>c</App></SpuriousHintApps></F>",
     [](FeatureInfo& e) {
         // This list ignores the target attribute: the first block is used although it names T2,
         // and the second is never merged in. Blanks around a name are kept.
         e.spuriousHintApps = {"a", " b "};
     }},

    // Profiles.
    {"ProfileListsFollowTheCommaRules", "T1",
     "<F><Profiles><Profile>\n"
     "  <Empty></Empty><Trailing>1, 2,</Trailing><LeadingComma>,5</LeadingComma>\n"
     "  <DoubleComma>1,,2</DoubleComma><Hex>0x10</Hex><Octal>010</Octal>\n"
     "  <Nested><b>1</b></Nested><W>1</W>\n"
     "</Profile><Profile><W>2,3</W></Profile></Profiles>"
     "<Profiles><Profile><Late>1</Late></Profile></Profiles></F>",
     [](FeatureInfo& e) {
         // Each element adds one row under its name, so W gets a second row from the second
         // Profile. A trailing comma adds no number, but an empty piece before a comma gives 0: ,5
         // becomes 0 and 5. Nested has no text of its own and so reads like Empty, as a single 0.
         // The second Profiles element is skipped.
         e.profiles = {{"Empty", {{0}}},
                       {"Trailing", {{1, 2}}},
                       {"LeadingComma", {{0, 5}}},
                       {"DoubleComma", {{1, 0, 2}}},
                       {"Hex", {{16}}},
                       {"Octal", {{8}}},
                       {"Nested", {{0}}},
                       {"W", {{1}, {2, 3}}}};
     }},
    {"ProfilesOnThisTarget", "T1",
     "<F><Profiles><Profile target=\"T2\"><W>1</W></Profile>"
     "<Profile target=\"T1\"><W>2</W></Profile><Profile><W>3</W></Profile></Profiles></F>",
     [](FeatureInfo& e) {
         e.profiles = {{"W", {{2}, {3}}}};
     }},

    // Feature settings.
    {"ConfigsWithoutTargetLaterValuesWin", "T1",
     "<F><Configs><Enable>1</Enable><Mode>a</Mode><Mode>b</Mode><Empty/></Configs>"
     "<Configs><Enable>0</Enable></Configs></F>",
     [](FeatureInfo& e) {
         // Blocks are applied in document order, so the second block's Enable replaces the first
         // one's. An empty element still creates its key, with an empty value.
         e.configs = {{"Enable", "0"}, {"Mode", "b"}, {"Empty", ""}};
     }},
    {"ConfigsOnlyFromBlocksForThisTarget", "T1",
     "<F><Configs><Enable>1</Enable></Configs>"
     "<Configs target=\"T1\"><Mode>mine</Mode></Configs>"
     "<Configs target=\"T2\"><Enable>0</Enable><Mode>other</Mode></Configs></F>",
     [](FeatureInfo& e) {
         // The untargeted block and the T1 block are merged. Had the T2 block not been skipped,
         // being last it would have overwritten both values.
         e.configs = {{"Enable", "1"}, {"Mode", "mine"}};
     }},
    {"ConfigsWithoutVendorUseTargetedBlocks", kNoVendor,
     "<F><Configs><Enable>1</Enable></Configs>"
     "<Configs target=\"T1\"><Mode>mine</Mode></Configs>"
     "<Configs target=\"T2\"><Enable>0</Enable><Mode>other</Mode></Configs></F>",
     [](FeatureInfo& e) {
         // Without a vendor all three blocks apply in order, so the last one wins for both keys.
         e.configs = {{"Enable", "0"}, {"Mode", "other"}};
     }},

    // Pipelined packages.
    {"PackagesNeedANameAndPassTheFilter", "T1",
     "<F><PipelinedPackages>"
     "<Package FPS=\"60\" NumThreads=\"2\"/>"
     "<Package Name=\"G\" FPS=\"60\" NumThreads=\"2\"/>"
     "<Package Name=\"G\" FPS=\"60\" NumThreads=\"3\"/>"
     "<Package Name=\"G\" FPS=\"90\" NumThreads=\"4\"/>"
     "<Package Name=\"NoFps\" NumThreads=\"5\"/>"
     "<Package Name=\"Other\" target=\"T2\" FPS=\"30\" NumThreads=\"1\"/>"
     "<Package Name=\"Mine\" target=\"T1\" FPS=\"30\" NumThreads=\"1\"/>"
     "<Game Name=\"NotAPackage\" FPS=\"1\" NumThreads=\"1\"/>"
     "</PipelinedPackages>"
     "<PipelinedPackages><Package Name=\"Late\" FPS=\"1\" NumThreads=\"1\"/>"
     "</PipelinedPackages></F>",
     [](FeatureInfo& e) {
         // The unnamed package is dropped. For G the second entry at 60 overwrites the first, so
         // 60 maps to 3 threads, and 90 is added beside it. A missing FPS counts as 0, and the
         // package for T2 is filtered out. The Game element and the second PipelinedPackages
         // element are not read.
         e.pipelinedPackages = {
             {"G", {{60, 3}, {90, 4}}}, {"NoFps", {{0, 5}}}, {"Mine", {{30, 1}}}};
     }},
    {"PackageAttributeIntegers", "T1",
     "<F><PipelinedPackages>"
     "<Package Name=\"Text\" FPS=\"abc\" NumThreads=\"x1\"/>"
     "<Package Name=\"Hex\" FPS=\"0x3C\" NumThreads=\"-1\"/>"
     "<Package Name=\"Lenient\" FPS=\" 30fps\" NumThreads=\"2.5\"/>"
     "<Package Name=\"Limits\" FPS=\"2147483647\" NumThreads=\"-2147483648\"/>"
     "<Package Name=\"Beyond\" FPS=\"99999999999\" NumThreads=\"0x100000000\"/>"
     "<Package Name=\"JustBeyond\" FPS=\"2147483648\" NumThreads=\"-2147483649\"/>"
     "</PipelinedPackages></F>",
     [](FeatureInfo& e) {
         // Attributes follow looser rules than element texts: hex, signs, leading blanks and
         // trailing text are accepted, so 2.5 gives 2. A value outside 32 bits gives 0 instead of
         // an exception, as 2147483648 shows, while both limits themselves still fit.
         e.pipelinedPackages = {{"Text", {{0, 0}}},     {"Hex", {{60, -1}}},
                                {"Lenient", {{30, 2}}}, {"Limits", {{INT32_MAX, INT32_MIN}}},
                                {"Beyond", {{0, 0}}},   {"JustBeyond", {{0, 0}}}};
     }},
};

class FeatureXMLParseTest : public FeatureXMLTest,
                            public ::testing::WithParamInterface<ParseCase> {};

TEST_P(FeatureXMLParseTest, GivesTheRecordOfTheDocument) {
    const ParseCase& c = GetParam();
    useTarget(c.target);
    // A const char* is parsed as XML text, whereas a std::string is taken as the path of a file.
    // Changing the type of the argument would silently pick the other constructor.
    FeatureXML parser(c.xml);
    // Loading a good document logs nothing, so whatever is counted below comes from
    // getFeatureInfo.
    ASSERT_EQ(logged(), 0u) << mLog->dump();

    FeatureInfo expected;
    c.expect(expected);
    EXPECT_EQ(describe(parser.getFeatureInfo()), describe(expected));

    // A missing vendor is reported once per getFeatureInfo call, however many targeted blocks the
    // document has.
    const int vendorMessages = c.target == kNoVendor ? 1 : 0;
    EXPECT_EQ(mLog->count(kComponent, "getFeatureInfo", "mCurrVendor is Empty!!"), vendorMessages);
    EXPECT_EQ(logged(), static_cast<size_t>(vendorMessages)) << mLog->dump();
}

INSTANTIATE_TEST_SUITE_P(Elements, FeatureXMLParseTest, ::testing::ValuesIn(kParseCases));

// Element texts that start with a digit but exceed an int make getFeatureInfo throw, unlike
// attributes, which fall back to 0. 2147483648 is one above the largest int. The parser is built
// outside the EXPECT_THROW, so the exception has to come from reading the values and not from
// loading.
TEST_F(FeatureXMLTest, IntegerTextsBeyond32BitsThrow) {
    useTarget("T1");
    for (const char* xml : {
             "<F><Meters><Meter><Samples>99999999999</Samples></Meter></Meters></F>",
             "<F><Meters><SamplesRequired>2147483648</SamplesRequired></Meters></F>",
             "<F><Triggers><Trigger><AsyncType>2147483648</AsyncType></Trigger></Triggers></F>",
             "<F><Meters><Meter><Triggers><Trigger><AsyncType>99999999999999999999999"
             "</AsyncType></Trigger></Triggers></Meter></Meters></F>",
         }) {
        FeatureXML parser(xml);
        EXPECT_THROW(parser.getFeatureInfo(), std::out_of_range) << xml;
    }
}

// The sample configuration, read from a file, on a target that the targeted block does not name.
TEST_F(FeatureXMLTest, SampleDocumentGivesExactlyItsRecord) {
    useTarget("ThisTarget");
    std::string path = LM_FEATURE_XML_FIXTURES "/SampleFeature.xml";
    // The path has to be a std::string here; the bare literal would be parsed as XML text.
    FeatureXML parser(path);

    EXPECT_EQ(parser.getFeatureLibName(), "libsamplefeature.so");

    FeatureInfo expected;
    expected.name = "SampleFeature";
    expected.configs = {{"Enable", "1"}};
    expected.triggers = {{kActivityStart, {-1}}, {kDisplayOn, {1}}};
    expected.samplesRequired = 5;
    expected.meters = {meter("SampleMeter", {trigger(false, kDisplayOn, 1)}, {"pid", "comm"})};
    expected.profiles = {{"Weights", {{1, 2, 16}}}};
    expected.pipelinedPackages = {{"SampleGame", {{60, 4}}}};
    expected.dependsOn = "OtherFeature";
    EXPECT_EQ(describe(parser.getFeatureInfo()), describe(expected));
    EXPECT_EQ(logged(), 0u) << mLog->dump();
}

TEST_F(FeatureXMLTest, SampleDocumentEnableFollowsTheTarget) {
    std::string path = LM_FEATURE_XML_FIXTURES "/SampleFeature.xml";
    const struct {
        // Enable is 1 on a target that no block names and 0 on the named one. Without a vendor the
        // targeted block applies too, and its later value wins.
        const char* target;
        const char* enable;
    } cases[] = {{"ThisTarget", "1"}, {"OtherTarget", "0"}, {kNoVendor, "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target != nullptr ? c.target : "no vendor");
        useTarget(c.target);
        FeatureXML parser(path);
        EXPECT_EQ(parser.getFeatureInfo().configs,
                  (std::unordered_map<std::string, std::string>{{"Enable", c.enable}}));
    }
}

// No vendor is set here, and the empty log at the end shows that the library name is read without
// asking for one. A Libname nested in Meters does not count, and a missing or empty element gives
// an empty string.
TEST_F(FeatureXMLTest, LibnameIsTheTextOfTheFirstLibnameUnderTheRoot) {
    const struct {
        const char* xml;
        const char* libname;
    } cases[] = {
        {"<F><Libname>libA.so</Libname><Libname>libB.so</Libname></F>", "libA.so"},
        {"<F><Libname> lib&amp;.so </Libname></F>", " lib&.so "},
        {"<F><Name>x</Name><Meters><Libname>inner.so</Libname></Meters></F>", ""},
        {"<F><Libname/></F>", ""},
    };
    for (const auto& c : cases) {
        FeatureXML parser(c.xml);
        EXPECT_EQ(parser.getFeatureLibName(), c.libname) << c.xml;
    }
    EXPECT_EQ(logged(), 0u) << mLog->dump();
}

// A document that does not load, or holds no element. `code` is tinyxml2's error code, or
// kNoRoot for a document that loads but holds no element.
constexpr int kNoRoot = -1;
struct LoadCase {
    const char* name;
    bool fromFile;
    const char* content;  // null: no file, or a null text
    int code;
};

void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

// Most failures are tried through both constructors, because their messages differ. The documents
// holding only a declaration and a comment parse without an error, so the search for a root
// element is what detects them.
const LoadCase kLoadCases[] = {
    {"MissingFile", true, nullptr, tinyxml2::XML_ERROR_FILE_NOT_FOUND},
    {"EmptyFile", true, "", tinyxml2::XML_ERROR_EMPTY_DOCUMENT},
    {"MalformedFile", true, "<F><Name>x</F>", tinyxml2::XML_ERROR_MISMATCHED_ELEMENT},
    {"FileWithoutElement", true, "<?xml version=\"1.0\"?>\n<!-- no element -->\n", kNoRoot},
    {"MalformedText", false, "<F><Name>x</F>", tinyxml2::XML_ERROR_MISMATCHED_ELEMENT},
    {"EmptyText", false, "", tinyxml2::XML_ERROR_EMPTY_DOCUMENT},
    {"NullText", false, nullptr, tinyxml2::XML_ERROR_EMPTY_DOCUMENT},
    {"TextWithoutElement", false, "<?xml version=\"1.0\"?><!-- no element -->", kNoRoot},
};

class FeatureXMLLoadTest : public FeatureXMLTest, public ::testing::WithParamInterface<LoadCase> {};

// Three messages are expected in a fixed order of calls: one from the constructor, one from
// getFeatureLibName and one from getFeatureInfo because no vendor is set. The running totals 1 and
// 3 catch extra ones in between.
TEST_P(FeatureXMLLoadTest, LogsOnceAndReadsAsAnEmptyConfiguration) {
    const LoadCase& c = GetParam();
    std::unique_ptr<FeatureXML> parser;
    std::string message;
    if (c.fromFile) {
        std::string path = root() + "/vendor/etc/lm/Broken.xml";
        // For the missing-file case nothing is written, so the path points to a file that does not
        // exist.
        if (c.content != nullptr) {
            mRoot->writeFile("vendor/etc/lm/Broken.xml", c.content);
        }
        parser = std::make_unique<FeatureXML>(path);
        message = c.code == kNoRoot ? "Unable to find XMLRoot in " + path
                                    : "Unable to load XML file " + path +
                                          " : error code: " + std::to_string(c.code);
    } else {
        parser = std::make_unique<FeatureXML>(c.content);
        // The message prints a null text as (null), so the expected string has to spell it that
        // way; building a std::string from null is not allowed.
        const std::string shown = c.content != nullptr ? c.content : "(null)";
        message = c.code == kNoRoot ? "Unable to find XMLRoot in XML String " + shown
                                    : "Unable to load XML string " + shown +
                                          " : error code: " + std::to_string(c.code);
    }
    EXPECT_EQ(mLog->count(kComponent, "FeatureXML", message), 1) << mLog->dump();
    EXPECT_EQ(logged(), 1u) << mLog->dump();

    EXPECT_EQ(parser->getFeatureLibName(), "");
    EXPECT_EQ(mLog->count(kComponent, "getFeatureLibName", "Fatal: No XmlRoot in XML File"), 1);

    EXPECT_EQ(describe(parser->getFeatureInfo()), describe(FeatureInfo{}));
    EXPECT_EQ(mLog->count(kComponent, "getFeatureInfo", "mCurrVendor is Empty!!"), 1);
    EXPECT_EQ(logged(), 3u) << mLog->dump();

    // With a vendor present the same call adds no message and still returns defaults, so the third
    // record was about the vendor and not about the missing root.
    useTarget("T1");
    EXPECT_EQ(describe(parser->getFeatureInfo()), describe(FeatureInfo{}));
    EXPECT_EQ(logged(), 3u) << mLog->dump();
}

INSTANTIATE_TEST_SUITE_P(Failures, FeatureXMLLoadTest, ::testing::ValuesIn(kLoadCases));

// The helpers as a plug-in uses them, on nodes of its own document.
TEST_F(FeatureXMLTest, HelpersReadNodesOfAnyDocument) {
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse("<Triggers><Trigger><AsyncId>VENDOR_HINT_KILL</AsyncId>"
                        "<Primary>false</Primary></Trigger><Note>n</Note></Triggers>"),
              tinyxml2::XML_SUCCESS);
    // The node belongs to doc, which must outlive every use of the pointer.
    tinyxml2::XMLElement* triggers = doc.FirstChildElement();

    EXPECT_EQ(FeatureXML::getElementText(nullptr), "");
    EXPECT_EQ(FeatureXML::getFirstChildText(nullptr, "Note"), "");
    EXPECT_EQ(FeatureXML::getFirstChildText(triggers, "Note"), "n");
    EXPECT_EQ(FeatureXML::getFirstChildText(triggers, "Missing"), "");

    FeatureXML parser("<F/>");
    FeatureInfo feature;
    // The type already present must survive, which shows that getTriggerInfo adds to the record it
    // is given instead of replacing it.
    feature.triggers[kKill] = {7};
    MeterInfo existing = meter("M", {trigger(true, kDisplayOff, 1)});
    // The first call fills both the feature and the meter. The second has no node and must change
    // nothing. The third has no meter and touches only the feature, where the repeated type
    // disappears in the set.
    parser.getTriggerInfo(triggers, feature, &existing);
    parser.getTriggerInfo(nullptr, feature, &existing);
    parser.getTriggerInfo(triggers, feature, nullptr);

    FeatureInfo expected;
    // The Trigger has no AsyncType, so -1 joins the 7.
    expected.triggers[kKill] = {7, -1};
    EXPECT_EQ(describe(feature), describe(expected));
    FeatureInfo meters;
    // describe takes a FeatureInfo, so the meter is wrapped in an otherwise default one to be
    // compared.
    meters.meters = {existing};
    expected = FeatureInfo{};
    // The new trigger comes first although its id 0x1093 is larger than 0x1040, because the set
    // sorts by primary before id. The Note element leaves no trace.
    expected.meters = {meter("M", {trigger(false, kKill, -1), trigger(true, kDisplayOff, 1)})};
    EXPECT_EQ(describe(meters), describe(expected));
    EXPECT_EQ(logged(), 0u) << mLog->dump();
}

// Lists never throw: an unreadable piece gives 0 and a large number wraps. 08 gives 0 because the
// leading zero selects octal, where 8 is no digit. A comma at the very end adds nothing, but a
// blank after it is one more piece and gives 0. 4294967301 is 2 to the power 32 plus 5, so its low
// 32 bits are 5.
TEST(FeatureXMLIntArrayTest, AppendsTheListOfTheText) {
    const struct {
        const char* text;
        std::vector<int> values;
    } cases[] = {
        {nullptr, {}},
        {"", {0}},
        {"7", {7}},
        {" 12, -3 ,+4", {12, -3, 4}},
        {"0x1F,0X10,017,08", {31, 16, 15, 0}},
        {"abc,5x,-,0x", {0, 5, 0, 0}},
        {"1,2,", {1, 2}},
        {",5", {0, 5}},
        {"1,,2", {1, 0, 2}},
        {",", {0}},
        {",,", {0, 0}},
        {"1,2, ", {1, 2, 0}},
        // Low 32 bits of the 64-bit value.
        {"2147483647,2147483648,4294967295,4294967296,4294967301",
         {INT32_MAX, INT32_MIN, -1, 0, 5}},
        {"0x1FFFFFFFF,-2147483649,-4294967297", {-1, INT32_MAX, -1}},
        // Beyond 64 bits the value saturates first, as strtol's does.
        {"0xFFFFFFFFFFFFFFFFFF,-99999999999999999999", {-1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "null");
        // The 99 already in the vector must stay in front, which proves that the numbers are
        // appended. A null text leaves it alone and still returns 0.
        std::vector<int> values = {99};
        EXPECT_EQ(FeatureXML::ConvertToIntArray(c.text, values), 0);
        std::vector<int> expected = {99};
        expected.insert(expected.end(), c.values.begin(), c.values.end());
        EXPECT_EQ(values, expected);
    }
}

}  // namespace
