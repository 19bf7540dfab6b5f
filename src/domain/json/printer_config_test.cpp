/*
 * Checks the printer settings from JSON text to render options. The reading tests derive their
 * texts from one complete record and compare results or messages. The later tests mostly fill in a
 * PrinterConfig directly and check what its codes select: the delivery target, the printer
 * language and the model family. The last two also go through apply_to, because it must agree with
 * the single look-ups and leave unrelated options alone.
 */
#include "domain/json/printer_config.h"

#include <gtest/gtest.h>

#include "commons/json/test_support.h"

namespace domain::json {
namespace {

using commons::json::testing::expect_outcome;

// Each optional field is present here, so cases can remove one or set it to null. The two literals
// join into a single JSON object.
constexpr std::string_view kFull =
    R"({"protocol":1,"outputType":2,"reverseFinisher":true,"printUrl":"ipp://printer.example/ipp/print",)"
    R"("deviceSerial":"SN-1","monoDevice":false,"modelFamily":1,"sendUsername":true})";

// One text and the outcome expected from reading it.
struct Case {
    std::string text;
    const char* error;  // nullptr: reads
};

// Replaces the first match in a fresh copy of the full record, so cases do not affect each other.
// Replacing "{" with a brace and further members puts extra keys at the front. A search text that
// is absent records a failure, and the replace call then throws std::out_of_range.
std::string with(std::string_view replaced, std::string_view by) {
    std::string text(kFull);
    auto at = text.find(replaced);
    EXPECT_NE(at, std::string::npos) << replaced;
    return text.replace(at, replaced.size(), by);
}

TEST(PrinterConfig, ReadsTheFullRecord) {
    auto read = PrinterConfig::read(kFull);
    ASSERT_TRUE(read) << read.error().message;
    // The values stand in the declared order of the fields, which is also the order of the array
    // form. None of the first three has its default value, so a field that was skipped would show.
    EXPECT_EQ(*read, (PrinterConfig{1, 2, true, "ipp://printer.example/ipp/print", "SN-1", false, 1, true}));
}

TEST(PrinterConfig, ReadingRules) {
    // The integer cases separate three faults: 1.0 has the wrong type even though its value is
    // whole, 256 and -1 do not fit 8 bits, and 9 fits but is not a listed output type. modelFamily
    // has no code list, so -5 reads. Keys match by exact case, which is why "printurl" leaves
    // printUrl missing, and a key repeated with null is still a duplicate.
    const Case cases[] = {
        // Extra keys, whatever their value, are ignored.
        {with("{", R"({"extra":{"nested":[1,{"x":null}]},"more":"x",)"), nullptr},
        {with(R"("deviceSerial":"SN-1",)", ""), "missing key \"deviceSerial\""},
        {with(R"(,"modelFamily":1,"sendUsername":true)", ""), nullptr},
        {with(R"("modelFamily":1,"sendUsername":true)", R"("modelFamily":null,"sendUsername":null)"), nullptr},
        {with(R"("protocol":1)", R"("protocol":"1")"), "invalid type: string, expected an unsigned 8-bit integer"},
        {with(R"("protocol":1)", R"("protocol":1.0)"), "invalid type: number 1.0, expected an unsigned 8-bit integer"},
        {with(R"("protocol":1)", R"("protocol":4)"), "invalid value: 4, expected one of: 0, 1, 2, 3"},
        {with(R"("protocol":1)", R"("protocol":2)"), nullptr},
        {with(R"("outputType":2)", R"("outputType":9)"),
         "invalid value: 9, expected one of: 0, 1, 2, 3, 4, 5, 6, 7, 8"},
        {with(R"("outputType":2)", R"("outputType":256)"), "integer 256 is out of range for an unsigned 8-bit integer"},
        {with(R"("outputType":2)", R"("outputType":-1)"), "integer -1 is out of range for an unsigned 8-bit integer"},
        {with(R"("modelFamily":1)", R"("modelFamily":-5)"), nullptr},
        {with(R"("modelFamily":1)", R"("modelFamily":"1")"), "invalid type: string, expected a signed 32-bit integer"},
        {with(R"("sendUsername":true)", R"("sendUsername":1)"), "invalid type: integer 1, expected a boolean"},
        {with(R"("monoDevice":false)", R"("monoDevice":null)"), "invalid type: null, expected a boolean"},
        {with(R"("printUrl")", R"("printurl")"), "missing key \"printUrl\""},
        {with(R"("protocol":1)", R"("protocol":1,"protocol":1)"), "duplicate key \"protocol\""},
        {with(R"("sendUsername":true)", R"("sendUsername":null,"sendUsername":null)"),
         "duplicate key \"sendUsername\""},
        {std::string(kFull) + " \n", nullptr},
        {std::string(kFull) + ",", "trailing characters at byte..."},
        {std::string(kFull) + "{}", "trailing characters at byte..."},
        {with(R"("sendUsername":true)", R"("sendUsername":true,)"), "parse error..."},
        {R"([1,2,true,"ipp://p/","SN-1",false,1,true])", nullptr},
        {R"([0,0,false,"","",true,null,null])", nullptr},
        {R"([1,2,true,"ipp://p/","SN-1",false,1])", "wrong number of array values: 7, expected 8"},
        {R"([1,2,true,"ipp://p/","SN-1",false,1,true,null])", "wrong number of array values: more than 8, expected 8"},
        {"[]", "wrong number of array values: 0, expected 8"},
        {"\"text\"", "invalid type: string, expected PrinterConfig as an object or array"},
        {"", "parse error..."},
    };
    for (const auto& c : cases) {
        expect_outcome(PrinterConfig::read(c.text), c.text, c.error);
        // read_opt must succeed on exactly the texts that read accepts; only the message is lost.
        EXPECT_EQ(PrinterConfig::read_opt(c.text).has_value(), c.error == nullptr) << c.text;
    }
}

TEST(PrinterConfig, AbsentAndNullOptionalsReadTheSame) {
    // The removed part includes the comma before modelFamily, so that the shortened object stays
    // well-formed.
    auto absent = PrinterConfig::read(with(R"(,"modelFamily":1,"sendUsername":true)", ""));
    auto null = PrinterConfig::read(
        with(R"("modelFamily":1,"sendUsername":true)", R"("modelFamily":null,"sendUsername":null)"));
    ASSERT_TRUE(absent && null);
    // Once read, nothing tells an absent key from a null one.
    EXPECT_EQ(*absent, *null);
    EXPECT_FALSE(absent->model_family.has_value());
    EXPECT_FALSE(absent->sends_username());

    // The array form cannot leave a position out, so null marks the absent modelFamily.
    // sendUsername is an explicit false here, and sends_username gives the same answer as for an
    // absent value.
    auto array = PrinterConfig::read(R"([0,0,false,"","",true,null,false])");
    ASSERT_TRUE(array);
    EXPECT_FALSE(array->model_family.has_value());
    EXPECT_FALSE(array->sends_username());
    EXPECT_TRUE(array->mono_device);
}

TEST(PrinterConfig, DeliveryTargetFollowsTheProtocol) {
    PrinterConfig config;
    // Set for all four protocols, so the cases also show that only protocol 1 uses it; protocol 0
    // builds its target from the port address alone.
    config.print_url = "ipp://printer.example/ipp/print";
    const std::pair<std::uint8_t, std::optional<std::string>> cases[] = {
        {0, "socket://10.0.0.7:9100"},
        {1, "ipp://printer.example/ipp/print"},
        {2, std::nullopt},
        {3, std::nullopt},
    };
    for (const auto& [protocol, target] : cases) {
        config.protocol = protocol;
        EXPECT_EQ(config.delivery_target("10.0.0.7:9100"), target) << int(protocol);
    }
}

TEST(PrinterConfig, OutputTypeCodesGiveRenderLanguage) {
    using voskel::OutputType;
    // The position in this list is the output-type code. PostScript appears three times: codes 2
    // and 5 name the converter and code 4 does not, so the output type alone does not determine
    // the code.
    const std::pair<OutputType, std::optional<std::string_view>> expected[] = {
        {OutputType::Raw, std::nullopt},        {OutputType::Pdf, std::nullopt},
        {OutputType::Postscript, "xpdf2"},      {OutputType::Pcl6, std::nullopt},
        {OutputType::Postscript, std::nullopt}, {OutputType::Postscript, "xpdf2"},
        {OutputType::PwgRaster, std::nullopt},  {OutputType::UrfRaster, std::nullopt},
        {OutputType::Pcl6Raster, std::nullopt},
    };
    // Covers codes 0 to 8, the whole range that reading accepts.
    for (std::uint8_t code = 0; code < std::size(expected); ++code) {
        PrinterConfig config;
        config.output_type = code;
        const auto [type, converter] = expected[code];
        EXPECT_EQ(config.render_language(), (PrinterConfig::RenderLanguage{type, converter})) << int(code);

        voskel::RenderOptions options;
        // An entry that the printer settings do not own; it has to survive apply_to.
        options.extra_options["TRQDUPLEX"] = "LONG";
        config.apply_to(options);
        EXPECT_EQ(options.output_type, type) << int(code);
        // The unrelated entry is always there, and "converter" joins it for codes 2 and 5 only.
        // The size check also catches a converter entry added with an empty value.
        EXPECT_EQ(options.extra_options.size(), converter ? 2u : 1u) << int(code);
        if (converter) {
            EXPECT_EQ(options.extra_options.at("converter"), *converter);
        }
    }
}

TEST(PrinterConfig, ModelFamilyDependsOnTheVendor) {
    using voskel::Vendor;
    // An absent code and an absent name are separate things: a code may be present and still have
    // no name for that vendor.
    struct FamilyCase {
        Vendor vendor;
        std::optional<std::int32_t> code;
        std::optional<std::string_view> name;
    };
    // Each of the two vendors with named families is tried with its codes and with the first one
    // past the end, 3 for Xerox and 2 for Vadid. The other vendors get codes that would be valid
    // for Xerox, to show that a code has no meaning without its vendor.
    const FamilyCase cases[] = {
        {Vendor::Xerox, 0, "workcentre"},  {Vendor::Xerox, 1, "altalink"},
        {Vendor::Xerox, 2, "versalink"},   {Vendor::Xerox, 3, std::nullopt},
        {Vendor::Xerox, -5, std::nullopt}, {Vendor::Xerox, std::nullopt, std::nullopt},
        {Vendor::Vadid, 0, "sdkj"},        {Vendor::Vadid, 1, "sop"},
        {Vendor::Vadid, 2, std::nullopt},  {Vendor::Canon, 0, std::nullopt},
        {Vendor::Other, 1, std::nullopt},  {Vendor::Toshiba, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        PrinterConfig config;
        config.model_family = c.code;
        config.reverse_finisher = true;
        voskel::RenderOptions options;
        options.vendor = c.vendor;
        // A leftover family that has to go in every case: replaced where the vendor knows the
        // code, and cleared where it does not.
        options.family = voskel::PrinterFamily{9, "stale"};
        config.apply_to(options);

        std::optional<voskel::PrinterFamily> expected;
        // The code is carried through unchanged, so Xerox with 2 gives the pair 2 and "versalink".
        if (c.name) expected = voskel::PrinterFamily{*c.code, std::string(*c.name)};
        // The -100 only marks an absent code in the failure output; no case uses it as a real
        // code.
        EXPECT_EQ(config.printer_family(c.vendor), expected) << int(c.vendor) << " " << c.code.value_or(-100);
        EXPECT_EQ(options.family, expected) << int(c.vendor) << " " << c.code.value_or(-100);
        EXPECT_TRUE(options.reverse_stitch);
    }
}

}  // namespace
}  // namespace domain::json
