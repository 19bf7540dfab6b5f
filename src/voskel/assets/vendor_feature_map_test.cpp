/*
 * Checks the vendor feature tables, the look-up that turns a feature and choice into settings, and
 * the rotation of staple and punch positions. The table tests gather rows of vendor, key path and
 * expected strings, and a shared helper walks the built-in tables directly, so a wrong entry shows
 * up apart from any look-up rule. The look-up tests then run candidate paths in order, first
 * against the built-in tables and then against a small map built in the test. Throughout, an empty
 * list and a missing entry are different results: the first is an answer, the second is none.
 */
#include "voskel/assets/vendor_feature_map.h"

#include <gtest/gtest.h>

#include "voskel/assets/rotation_maps.h"

namespace voskel::assets {
namespace {

using Path = std::vector<std::string_view>;

// The settings list at vendor/keys.../choice, as its strings.
std::optional<std::vector<std::string>> list_at(std::string_view vendor, const std::vector<std::string>& keys) {
    // The walk goes down one table for each key. For epson with postscript, duplex, long it passes
    // through two nested tables, and the third key gives the list itself. A vendor without a table
    // leaves this pointer null, so the loop never runs and the result is nullopt.
    const FeatureTable* table = vendor_table(vendor);
    const FeatureValue* value = nullptr;
    for (std::size_t i = 0; table && i < keys.size(); ++i) {
        const auto found = table->find(keys[i]);
        // A key that is not found clears the value, and with it the table, which ends the loop. A
        // value kept from the previous key would otherwise be returned for a path that does not
        // exist.
        value = found == table->end() ? nullptr : &found->second;
        // Only a key that has another one after it must lead to a table; the last key's value is
        // left for the array check below.
        table = value && i + 1 < keys.size() ? value->table() : nullptr;
    }
    // Nullopt stands for no list at all. An empty list passes this check and comes back as an
    // empty vector, and the rows with empty braces for their settings rely on that difference.
    if (!value || !value->array()) return std::nullopt;
    std::vector<std::string> out;
    // An element of another kind is replaced by a marker text, so the comparison in the caller
    // fails and prints it, where reading through the null string pointer would end the whole run.
    for (const auto& element : *value->array())
        out.push_back(element.string() ? *element.string() : "<not a string>");
    return out;
}

// One expected entry: the strings must match in content and in order. Empty settings mean that the
// entry exists and holds an empty list, not that it is absent.
struct Row {
    std::string_view vendor;
    std::vector<std::string> keys;
    std::vector<std::string> settings;
};

// The ASSERT leaves this helper at the first row without a list, so the rows after it are not
// checked in that run. A list with wrong contents only records a failure and the loop goes on. The
// path built for the message looks like trq/duplex/long.
void expect_rows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        std::string where(row.vendor);
        for (const auto& key : row.keys)
            where += "/" + key;
        const auto list = list_at(row.vendor, row.keys);
        ASSERT_TRUE(list.has_value()) << where;
        EXPECT_EQ(*list, row.settings) << where;
    }
}

// Works by ASCII offset, so the word must be non-empty and start with a lower-case letter: "left2"
// becomes "Left2", as 'l' is 108 and 108 - 97 + 65 is 76, 'L'. The rest of the word stays as it
// is.
std::string capitalised(std::string_view word) {
    std::string out(word);
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// "auto" has to stay first: the job ticket test skips index 0 because that choice gives AutoSelect
// and not the capitalised word. The fallback test uses the whole list.
const std::vector<std::string_view> kMediaTypes = {
    "auto",     "bond",    "color", "envelope", "label",  "letterhead", "plain", "preprinted",
    "recycled", "special", "thick", "thick2",   "thick3", "thick4",     "thin",  "transparency"};
// "none" has to stay first for the same reason: its job ticket setting is Off, while the others
// are the capitalised choice.
const std::vector<std::string_view> kPunches = {"none",   "left2",  "left3", "left4", "right2",
                                                "right3", "right4", "top2",  "top3",  "top4"};
const std::vector<std::string_view> kStaples = {"none", "uleft", "uright", "wleft", "wright", "wupper", "wcenter"};

// Pins the full set of top-level keys, so a vendor that is added or removed must be entered here
// too. The comparison also depends on the map giving its keys in alphabetical order. The last
// checks show that names are matched with their case: "canon" has a table and "Canon" has none.
TEST(VendorFeatureMap, VendorTables) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : vendor_feature_map()) {
        keys.push_back(key);
        EXPECT_TRUE(value.table()) << key;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"brother", "canon", "default", "epson", "fujifilm", "hp", "km", "kyocera",
                                              "lexmark", "sharp", "toshiba", "trq", "vadid", "xerox"}));
    EXPECT_EQ(vendor_table("other"), nullptr);
    EXPECT_EQ(vendor_table("Canon"), nullptr);
    EXPECT_NE(vendor_table("canon"), nullptr);
}

// Spells out the entries whose value does not follow from the choice name and generates the
// regular ones in loops.
TEST(VendorFeatureMap, JobTicketTable) {
    std::vector<Row> rows = {
        {"trq", {"grayscale"}, {"TRQCOLORMODE=GRAYSCALE"}},
        {"trq", {"tonersave"}, {}},
        {"trq", {"booklet", "fold"}, {"TRQBOOKLET=ON"}},
        {"trq", {"booklet", "reverse"}, {"TRQREVERSESTITCH=ON"}},
        {"trq", {"booklet", "left"}, {"TRQBOOKLETBINDING=BindLeft"}},
        {"trq", {"booklet", "right"}, {"TRQBOOKLETBINDING=BindRight"}},
        {"trq", {"booklet", "top"}, {"TRQBOOKLETBINDING=BindTop"}},
        {"trq", {"booklet", "bottom"}, {"TRQBOOKLETBINDING=BindBottom"}},
        {"trq", {"borderless", "on"}, {"TRQBORDERLESS=Borderless"}},
        {"trq", {"borderless", "off"}, {"TRQBORDERLESS=None"}},
        {"trq", {"collate", "on"}, {"TRQCOLLATE=Collated"}},
        {"trq", {"collate", "off"}, {"TRQCOLLATE=Uncollated"}},
        {"trq", {"duplex", "long"}, {"TRQDUPLEX=LONG"}},
        {"trq", {"duplex", "short"}, {"TRQDUPLEX=SHORT"}},
        {"trq", {"inputtray", "default"}, {"TRQINPUTTRAY=AutoSelect"}},
        {"trq", {"inputtray", "manual"}, {"TRQINPUTTRAY=Manual"}},
        {"trq", {"mediatype", "auto"}, {"TRQMEDIATYPE=AutoSelect"}},
        {"trq", {"orientation", "auto"}, {}},
        {"trq", {"orientation", "landscape"}, {"TRQORIENTATION=LANDSCAPE"}},
        {"trq", {"orientation", "portrait"}, {"TRQORIENTATION=PORTRAIT"}},
        {"trq", {"outputtray", "default"}, {"TRQOUTPUTTRAY=AutoSelect"}},
        {"trq", {"punch", "none"}, {"TRQPUNCH=Off"}},
        {"trq", {"staple", "none"}, {"TRQSTAPLE=Off"}},
        {"trq", {"staple", "uleft"}, {"TRQSTAPLE=UpperLeft"}},
        {"trq", {"staple", "uright"}, {"TRQSTAPLE=UpperRight"}},
        {"trq", {"staple", "wleft"}, {"TRQSTAPLE=LeftW"}},
        {"trq", {"staple", "wright"}, {"TRQSTAPLE=RightW"}},
        {"trq", {"staple", "wupper"}, {"TRQSTAPLE=UpperW"}},
        {"trq", {"staple", "wcenter"}, {"TRQSTAPLE=CenterW"}},
    };
    // The same key number leads to different words on the two sides: tray3 gives Tray3 as an input
    // tray but Bin3 as an output tray.
    for (int i = 1; i <= 6; ++i) {
        const auto tray = "tray" + std::to_string(i);
        rows.push_back({"trq", {"inputtray", tray}, {"TRQINPUTTRAY=Tray" + std::to_string(i)}});
        rows.push_back({"trq", {"outputtray", tray}, {"TRQOUTPUTTRAY=Bin" + std::to_string(i)}});
    }
    // Starts at 1 because mediatype/auto has its own row above. For index 1 the row expects
    // TRQMEDIATYPE=Bond.
    for (std::size_t i = 1; i < kMediaTypes.size(); ++i)
        rows.push_back(
            {"trq", {"mediatype", std::string(kMediaTypes[i])}, {"TRQMEDIATYPE=" + capitalised(kMediaTypes[i])}});
    // Starts at 1 because punch/none has its own row above, with the value Off.
    for (std::size_t i = 1; i < kPunches.size(); ++i)
        rows.push_back({"trq", {"punch", std::string(kPunches[i])}, {"TRQPUNCH=" + capitalised(kPunches[i])}});
    expect_rows(rows);
    // The entry must be absent, not empty. An empty list would end the look-up in this table, and
    // the fallback's Duplex=None, which a later test expects for this choice, would never be
    // reached.
    EXPECT_FALSE(list_at("trq", {"duplex", "none"}).has_value());
}

// The fallback table gives real settings for grayscale, collate, duplex and the input trays 1 to
// 6. The other rows must still exist as empty lists, so that a look-up which gets this far ends
// with no settings and not with nullopt.
TEST(VendorFeatureMap, FallbackTable) {
    std::vector<Row> rows = {
        {"default", {"grayscale"}, {"ColorModel=Grayscale"}},
        {"default", {"tonersave"}, {}},
        {"default", {"collate", "on"}, {"collate=true"}},
        {"default", {"collate", "off"}, {"collate=false"}},
        {"default", {"duplex", "long"}, {"Duplex=DuplexNoTumble"}},
        {"default", {"duplex", "short"}, {"Duplex=DuplexTumble"}},
        {"default", {"duplex", "none"}, {"Duplex=None"}},
        {"default", {"inputtray", "default"}, {}},
        {"default", {"inputtray", "manual"}, {}},
        {"default", {"outputtray", "default"}, {}},
    };
    // Here only the input trays carry a setting: tray2 expects InputSlot=Tray2 as input and an
    // empty list as output.
    for (int i = 1; i <= 6; ++i) {
        rows.push_back({"default", {"inputtray", "tray" + std::to_string(i)}, {"InputSlot=Tray" + std::to_string(i)}});
        rows.push_back({"default", {"outputtray", "tray" + std::to_string(i)}, {}});
    }
    // Each choice named here needs its own empty list in the fallback table. That makes 44 rows: 6
    // for booklet, 2 for borderless, 16 media types, 3 orientations, 10 punches and 7 staples.
    const std::pair<std::string_view, std::vector<std::string_view>> empty[] = {
        {"booklet", {"fold", "left", "right", "top", "bottom", "reverse"}},
        {"borderless", {"on", "off"}},
        {"mediatype", kMediaTypes},
        {"orientation", {"auto", "portrait", "landscape"}},
        {"punch", kPunches},
        {"staple", kStaples},
    };
    for (const auto& [feature, choices] : empty)
        for (auto choice : choices)
            rows.push_back({"default", {std::string(feature), std::string(choice)}, {}});
    expect_rows(rows);
}

// Samples of the vendor tables, among them choices that need several settings at once, such as
// three strings for km punch/right2. The lists are compared in order, so swapping two strings in a
// table fails here even if the resulting settings would be the same.
TEST(VendorFeatureMap, GivenRowsOfTheVendorTables) {
    expect_rows({
        {"xerox", {"versalink", "custom"}, {"MediaSelection=Auto"}},
        {"xerox", {"workcentre", "custom"}, {"MediaSelection=Auto"}},
        {"hp", {"staple", "uleft"}, {"HPStaplerOptions=1stapleleft"}},
        {"vadid", {"punch", "left2"}, {"RIPunch=LeftJP2"}},
        {"epson", {"postscript", "duplex", "long"}, {"Duplex=duplexnotumble"}},
        {"lexmark", {"outputtray", "tray1"}, {"OptOutputBins=OBin1"}},
        {"canon", {"grayscale"}, {"GrayProfile=On", "ColorModel=Gray"}},
        {"brother", {"staple", "uleft"}, {"OutputBin=Finisher", "BRStaple=stapler1l1"}},
        {"fujifilm", {"duplex", "long"}, {"Duplex=DuplexNoTumble", "DuplexGS=DuplexNoTumble"}},
        {"fujifilm", {"staple", "uleft"}, {"FFStaple=UpperLeft", "FFFinish=on"}},
        {"hp", {"booklet", "fold"}, {"HPStaplerOptions=FoldStitch", "OutputBin=lowerleftbookletbin"}},
        {"km", {"punch", "right2"}, {"KOPunch=2HolesType", "Punch=2holes", "Binding=RightBinding"}},
        {"kyocera", {"booklet", "fold"}, {"KCStaple=Center", "KCFold=On"}},
        {"lexmark", {"tonersave"}, {"TonerDarkness=2", "LexLineDetail=TrueF"}},
        {"sharp", {"booklet", "fold"}, {"ARBooklet=True", "ARStaple=Staple4", "OutputBin=OutputSS"}},
        {"sharp", {"staple", "uright"}, {"ARStaple=Staple1", "ARBinding=BindRight"}},
        // Empty lists the tables name.
        {"brother", {"outputtray", "tray4"}, {}},
        {"canon", {"staple", "wcenter"}, {}},
        {"km", {"outputtray", "tray4"}, {}},
        {"toshiba", {"mediatype", "auto"}, {}},
        {"epson", {"postscript", "inputtray", "default"}, {}},
        {"epson", {"postscript", "outputtray", "default"}, {}},
    });
    EXPECT_EQ(job_tracking_template("fujifilm"), "JOBATTR=\"@JCID={}\"");
    EXPECT_EQ(job_tracking_template("km"), "DRIVERJOBID=\"{}\"");
    // A vendor that has a table but no template and a vendor without any table both give nullopt,
    // so a caller cannot tell the two apart by this result.
    EXPECT_EQ(job_tracking_template("hp"), std::nullopt);
    EXPECT_EQ(job_tracking_template("other"), std::nullopt);
    // The Epson table holds only its output-language table.
    ASSERT_TRUE(vendor_table("epson"));
    EXPECT_EQ(vendor_table("epson")->size(), 1u);
}

// The last argument of the look-up is the default, returned when no such flag is found. "other"
// and "nobody" stand for vendors without a table and must give exactly that default.
TEST(VendorFeatureMap, Flags) {
    const std::string_view vendors[] = {"brother", "canon", "default", "epson", "fujifilm", "hp",    "km",    "kyocera",
                                        "lexmark", "sharp", "toshiba", "trq",   "vadid",    "xerox", "other", "nobody"};
    for (auto vendor : vendors) {
        const bool native_layout = vendor == "canon" || vendor == "kyocera" || vendor == "sharp" || vendor == "toshiba";
        // The default is true here, so only brother needs a stored false. The two flags below
        // default to false, so there the listed vendors need a stored true.
        EXPECT_EQ(vendor_flag(vendor, "collate", "native-collate", true), vendor != "brother") << vendor;
        EXPECT_EQ(vendor_flag(vendor, "booklet", "native-layout", false), native_layout) << vendor;
        EXPECT_EQ(vendor_flag(vendor, "booklet", "reverse-signature", false), vendor == "hp") << vendor;
    }
    // An entry of another kind gives the default: "grayscale" is a list, "fold" a list inside a table.
    EXPECT_TRUE(vendor_flag("canon", "grayscale", "native-layout", true));
    // The two fold checks pass opposite defaults and each gets its own back, which shows that the
    // result comes from the argument and not from the list found there.
    EXPECT_FALSE(vendor_flag("canon", "booklet", "fold", false));
    EXPECT_TRUE(vendor_flag("hp", "booklet", "fold", true));
}

// Runs the look-up on the built-in tables with candidate paths ordered from the most specific
// table to the fallback. The first candidate that holds a list for the choice answers, and lists
// of later candidates are not merged in.
TEST(VendorFeatureMap, SettingsOfTheBuiltInTables) {
    struct Case {
        std::vector<Path> candidates;
        // An empty feature means that the choice lies directly in the candidate's table, as
        // grayscale and custom do.
        std::string_view feature;
        std::string_view choice;
        // Nullopt means that no candidate had a list; empty Settings mean that one had a list
        // without settings.
        std::optional<Settings> settings;
    };
    // In the xerox versalink case, custom is stored under xerox/versalink, so the second path
    // answers. The altalink case has the same shape, but no path holds custom, not even the
    // fallback, and the result is nullopt.
    const Case cases[] = {
        // An Epson PostScript job: the output-language table's empty list ends the look-up.
        {{{"epson", "postscript"}, {"epson"}, {"default"}}, "inputtray", "default", Settings{}},
        {{{"epson", "postscript"}, {"epson"}, {"default"}}, "inputtray", "tray2", Settings{{"InputSlot", "Tray2"}}},
        // Toshiba has no inputtray/default entry: the fallback's empty list answers.
        {{{"toshiba", "postscript"}, {"toshiba"}, {"default"}}, "inputtray", "default", Settings{}},
        // The job ticket has no duplex/none: the fallback's setting answers.
        {{{"trq"}, {"default"}}, "duplex", "none", Settings{{"Duplex", "None"}}},
        {{{"trq"}, {"default"}}, "duplex", "long", Settings{{"TRQDUPLEX", "LONG"}}},
        // A model table first, then the vendor's own.
        {{{"xerox", "versalink", "postscript"},
          {"xerox", "versalink"},
          {"xerox", "postscript"},
          {"xerox"},
          {"default"}},
         "",
         "custom",
         Settings{{"MediaSelection", "Auto"}}},
        {{{"xerox", "altalink", "postscript"}, {"xerox", "altalink"}, {"xerox", "postscript"}, {"xerox"}, {"default"}},
         "",
         "custom",
         std::nullopt},
        {{{"km"}, {"default"}},
         "punch",
         "right2",
         Settings{{"KOPunch", "2HolesType"}, {"Punch", "2holes"}, {"Binding", "RightBinding"}}},
        {{{"canon"}, {"default"}}, "", "grayscale", Settings{{"GrayProfile", "On"}, {"ColorModel", "Gray"}}},
        // "other" has no table; the caller asks for the fallback itself.
        {{{"other"}}, "", "grayscale", std::nullopt},
        {{{"other"}, {"default"}}, "", "grayscale", Settings{{"ColorModel", "Grayscale"}}},
    };
    // The message reads the first key of the first path, so each case in this test needs at least
    // one candidate, and that candidate at least one key.
    for (const auto& c : cases)
        EXPECT_EQ(settings_for_paths(c.candidates, c.feature, c.choice), c.settings)
            << c.candidates.front().front() << " " << c.feature << "/" << c.choice;
}

FeatureValue list(std::initializer_list<FeatureValue> values) {
    return FeatureValue(FeatureArray(values));
}
// Takes a std::string so that a literal is stored as text. A bare char pointer could also convert
// to bool, and FeatureValue can be built from a bool as well.
FeatureValue text(std::string s) {
    return FeatureValue(std::move(s));
}
// The pair has a const key, so a braced list of name and value can be written straight into nested
// calls, and the test map below reads like the tree it builds.
FeatureValue table(std::initializer_list<std::pair<const std::string, FeatureValue>> entries) {
    return FeatureValue(FeatureTable(entries));
}

TEST(VendorFeatureMap, SettingsListsAndPaths) {
    // The map must be a copy. The outer value is a temporary that is destroyed at the end of this
    // statement, so a reference to its table would dangle in the cases below.
    const VendorFeatureMap map =
        *table({
                   {"v", table({
                             {"f", table({
                                       {"one", list({text("a=b")})},
                                       {"two", list({text("a=b=c")})},
                                       {"three", list({text("a=b=c=d")})},
                                       {"later", list({text("a=1"), text("b=2"), text("a=3")})},
                                       {"mixed", list({text("plain"), FeatureValue(true), FeatureValue(std::int64_t{7}),
                                                       text("x=y")})},
                                       {"empty", list({})},
                                       {"flag", FeatureValue(true)},
                                   })},
                             {"single", list({text("s=t")})},
                             {"sub", table({{"f", table({{"one", list({text("sub=1")})}})}})},
                             {"string", text("not a table")},
                         })},
                   {"fallback", table({{"f", table({{
                                                 "one",
                                                 list({text("fb=1")}),
                                             }})}})},
                   {"scalar", text("not a table")},
               })
             .table();
    struct Case {
        std::vector<Path> candidates;
        std::string_view feature;
        std::string_view choice;
        std::optional<Settings> settings;
    };
    // Each string is split at "=" and its pieces are taken two by two, so "a=b=c=d" gives a=b and
    // c=d, while "plain" has no partner and gives nothing. Elements that are not strings are
    // passed over. When a name comes twice the later value wins: a=1, b=2, a=3 ends as a=3 and
    // b=2.
    const Case cases[] = {
        {{{"v"}}, "f", "one", Settings{{"a", "b"}}},
        {{{"v"}}, "f", "two", Settings{{"a", "b"}}},  // the unpaired last piece is dropped
        {{{"v"}}, "f", "three", Settings{{"a", "b"}, {"c", "d"}}},
        {{{"v"}}, "f", "later", Settings{{"a", "3"}, {"b", "2"}}},
        {{{"v"}}, "f", "mixed", Settings{{"x", "y"}}},
        {{{"v"}, {"fallback"}}, "f", "empty", Settings{}},  // an empty list ends the search
        {{{"v"}, {"fallback"}}, "f", "missing", std::nullopt},
        {{{"v"}, {"fallback"}}, "f", "flag", std::nullopt},  // not a list
        {{{"v", "sub"}, {"v"}}, "f", "one", Settings{{"sub", "1"}}},
        {{{"v", "", "sub"}}, "f", "one", Settings{{"sub", "1"}}},              // empty keys are skipped
        {{{"v", "string"}, {"fallback"}}, "f", "one", Settings{{"fb", "1"}}},  // not a table: next candidate
        {{{"v", "nothing"}, {"fallback"}}, "f", "one", Settings{{"fb", "1"}}},
        {{{"v"}}, "", "single", Settings{{"s", "t"}}},
        {{{"scalar"}, {"missing"}, {}, {"fallback"}}, "f", "one", Settings{{"fb", "1"}}},
        {{}, "f", "one", std::nullopt},
    };
    // The message leaves out the candidates because one case has none, and reading its first path
    // would be undefined.
    for (const auto& c : cases)
        EXPECT_EQ(settings_for_paths(map, c.candidates, c.feature, c.choice), c.settings)
            << c.feature << "/" << c.choice;
}

// Rot90 takes the right edge to the top and the top to the left, and Rot270 takes the left edge to
// the top. Left2 to Top2 by 270 and Top2 back to Left2 by 90 thus add up to a full turn. Names are
// matched with their case, and the staple and punch maps do not know each other's names. A
// position without an entry, such as CenterW or Off, gives nullopt.
TEST(RotationMaps, StapleAndPunchPositions) {
    struct Case {
        // Chooses which of the two maps the position is looked up in.
        bool staple;
        std::string_view position;
        std::optional<RotatedPosition> rotated;
    };
    const Case cases[] = {
        {true, "UpperLeft", RotatedPosition{"UpperRight", Rotation::Rot270}},
        {true, "LeftW", RotatedPosition{"UpperW", Rotation::Rot270}},
        {true, "UpperW", RotatedPosition{"LeftW", Rotation::Rot90}},
        {true, "UpperRight", RotatedPosition{"UpperLeft", Rotation::Rot90}},
        {true, "RightW", RotatedPosition{"UpperW", Rotation::Rot90}},
        {true, "CenterW", std::nullopt},
        {true, "Off", std::nullopt},
        {true, "upperleft", std::nullopt},
        {true, "Left2", std::nullopt},
        {false, "Left2", RotatedPosition{"Top2", Rotation::Rot270}},
        {false, "Left3", RotatedPosition{"Top3", Rotation::Rot270}},
        {false, "Left4", RotatedPosition{"Top4", Rotation::Rot270}},
        {false, "Top2", RotatedPosition{"Left2", Rotation::Rot90}},
        {false, "Top3", RotatedPosition{"Left3", Rotation::Rot90}},
        {false, "Top4", RotatedPosition{"Left4", Rotation::Rot90}},
        {false, "Right2", RotatedPosition{"Top2", Rotation::Rot90}},
        {false, "Right3", RotatedPosition{"Top3", Rotation::Rot90}},
        {false, "Right4", RotatedPosition{"Top4", Rotation::Rot90}},
        {false, "Off", std::nullopt},
        {false, "None", std::nullopt},
        {false, "left2", std::nullopt},
        {false, "UpperLeft", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.staple ? staple_rotation(c.position) : punch_rotation(c.position), c.rotated) << c.position;
}

}  // namespace
}  // namespace voskel::assets
