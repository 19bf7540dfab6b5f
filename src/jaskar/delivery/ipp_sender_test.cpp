/*
 * Checks the helpers behind the IPP sender in memory, with no socket and no printer. From a
 * destination they work out the request URL and the printer-uri; from a target, the request
 * messages; from a printer's answer, whether a job may go on; and from a status code, its text.
 * Most tests run a table of cases through one or two helpers, and the readiness test builds its
 * own responses to feed in. The tests share no state, so they can run in any order.
 */
#include "jaskar/delivery/ipp_sender.h"

#include <gtest/gtest.h>

#include "jaskar/delivery/test_support.h"
#include "jaskar/ipp/codec.h"

namespace jaskar {
namespace {

using ipp::GroupTag;
using ipp::Value;
using ipp::ValueTag;

// Unwraps the parse at once, so each text given here must be one that Url::parse accepts.
Url url(const char* text) { return Url::parse(text).value(); }

TEST(IppSender, RequestUrlAndPrinterUriOfEachScheme) {
    const struct {
        const char* destination;
        const char* request_url;
        const char* printer_uri;
    } cases[] = {
        {"ipp://h/ipp/print", "http://h:631/ipp/print", "ipp://h/ipp/print"},
        {"ipp://h:8631/ipp/print?x=1", "http://h:8631/ipp/print?x=1", "ipp://h:8631/ipp/print"},
        {"ipps://h/ipp/print", "https://h:631/ipp/print", "ipps://h/ipp/print"},
        {"ipps://h:443/ipp", "https://h:443/ipp", "ipps://h:443/ipp"},
        {"https://h:8443/ipp", "https://h:8443/ipp", "ipp://h:8443/ipp"},
        {"http://u:pw@h", "http://u:pw@h", "ipp://h/"},
        {"ipp://[::1]/ipp", "http://[::1]:631/ipp", "ipp://[::1]/ipp"},
        {"http:/no/host", "http:/no/host", "http:/no/host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        EXPECT_EQ(detail::ipp_request_url(url(c.destination)), c.request_url);
        EXPECT_EQ(detail::ipp_printer_uri(url(c.destination)), c.printer_uri);
    }
}

// Names are compared as ordered lists, because IPP wants the charset and then the natural language
// at the head of the operation group.
TEST(IppSender, RequestsCarryTheFrameAndOnlyTheAttributesTheTargetHas) {
    const auto operation_names = [](const ipp::Message& m) {
        std::vector<std::string> names;
        // at(0) throws when a message has no group, so the test fails there instead of reading
        // past the vector.
        for (const auto& a : m.groups.at(0).attributes) names.push_back(a.name);
        return names;
    };
    const auto attributes = detail::get_printer_attributes_request(url("ipp://h/ipp/print"));
    // In a request the code field holds the operation: 0x000B is Get-Printer-Attributes, and
    // 0x0002 below is Print-Job.
    EXPECT_EQ(attributes.code, 0x000B);
    EXPECT_EQ(attributes.request_id, 1);
    // The outer parentheses are needed: the preprocessor does not see braces or template brackets
    // as grouping and would split the macro's arguments at their commas.
    EXPECT_EQ((std::pair{attributes.version_major, attributes.version_minor}), (std::pair<std::uint8_t, std::uint8_t>{1, 1}));
    // An ASSERT, because groups[0] is indexed below and must exist.
    ASSERT_EQ(attributes.groups.size(), 1u);
    EXPECT_EQ(operation_names(attributes),
              (std::vector<std::string>{"attributes-charset", "attributes-natural-language", "printer-uri"}));
    const auto& op = attributes.groups[0];
    EXPECT_EQ(op.attributes[0].values[0], Value::string(ValueTag::Charset, "utf-8"));
    EXPECT_EQ(op.attributes[1].values[0], Value::string(ValueTag::NaturalLanguage, "en"));
    EXPECT_EQ(op.attributes[2].values[0], Value::string(ValueTag::Uri, "ipp://h/ipp/print"));

    DeliveryTarget target = testing::target_for("ipp://h/ipp/print");
    EXPECT_EQ(operation_names(detail::print_job_request(target)),
              (std::vector<std::string>{"attributes-charset", "attributes-natural-language", "printer-uri"}))
        << "no user or job name: neither attribute";
    // With both names set, they follow the three fixed attributes, user before job, which is why
    // they are read at indexes 3 and 4.
    target.user_name = "bob";
    target.job_name = "report.pdf";
    const auto job = detail::print_job_request(target);
    EXPECT_EQ(job.code, 0x0002);
    ASSERT_EQ(job.groups.size(), 1u) << "no job-attributes group";
    EXPECT_EQ(operation_names(job), (std::vector<std::string>{"attributes-charset", "attributes-natural-language",
                                                              "printer-uri", "requesting-user-name", "job-name"}));
    EXPECT_EQ(job.groups[0].attributes[3].values[0], Value::string(ValueTag::NameWithoutLanguage, "bob"));
    EXPECT_EQ(job.groups[0].attributes[4].values[0], Value::string(ValueTag::NameWithoutLanguage, "report.pdf"));
}

// State and reasons each suffice to refuse: state 5 with reason "none" is not ready, and neither
// is state 3 with "media-jam".
TEST(IppSender, JudgesReadinessFromStateAndReasons) {
    const auto printer = [](std::vector<ipp::Attribute> attributes) {
        ipp::Message m = ipp::Message::response(0, 1);
        m.add_group(GroupTag::Operation).add("attributes-charset", Value::string(ValueTag::Charset, "utf-8"));
        m.groups.push_back(ipp::AttributeGroup{GroupTag::Printer, std::move(attributes)});
        return m;
    };
    const auto state = [](int n) { return ipp::Attribute{"printer-state", {Value::enumeration(n)}}; };
    // One attribute holds several keywords as separate values, so the row ending in "shutdown"
    // passes only if the values after the first are looked at too.
    const auto reasons = [](std::vector<std::string> keywords) {
        ipp::Attribute a{"printer-state-reasons", {}};
        for (auto& k : keywords) a.values.push_back(Value::keyword(std::move(k)));
        return a;
    };
    const struct {
        const char* name;
        ipp::Message response;
        // Ready is the default. A missing printer group, a value of another type, or a keyword
        // that differs by case or suffix leaves the job free to go on.
        bool ready;
    } cases[] = {
        {"stopped with reason none", printer({state(5), reasons({"none"})}), false},
        {"processing with reason none", printer({state(4), reasons({"none"})}), true},
        {"idle", printer({state(3)}), true},
        {"state 5 as an integer, not an enum", printer({{"printer-state", {Value::integer(5)}}}), true},
        {"media-jam", printer({state(3), reasons({"media-jam"})}), false},
        {"the last of several reasons", printer({reasons({"toner-low", "media-needed", "shutdown"})}), false},
        {"paused", printer({reasons({"paused"})}), false},
        {"toner-empty", printer({reasons({"toner-empty"})}), false},
        {"spool-area-full", printer({reasons({"spool-area-full"})}), false},
        {"cover-open", printer({reasons({"cover-open"})}), false},
        {"door-open", printer({reasons({"door-open"})}), false},
        {"input-tray-missing", printer({reasons({"input-tray-missing"})}), false},
        {"output-tray-missing", printer({reasons({"output-tray-missing"})}), false},
        {"marker-supply-empty", printer({reasons({"marker-supply-empty"})}), false},
        {"a severity suffix", printer({reasons({"media-jam-error", "toner-empty-warning"})}), true},
        {"another case", printer({reasons({"Media-Jam"})}), true},
        {"media-needed", printer({reasons({"media-needed"})}), true},
        {"a name value, not a keyword",
         printer({{"printer-state-reasons", {Value::string(ValueTag::NameWithoutLanguage, "media-jam")}}}), true},
        {"no printer group", ipp::Message::response(0, 1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto judged = detail::judge_readiness(c.response);
        EXPECT_EQ(judged.has_value(), c.ready);
        // The error is read only after a refusal, since an accepting result holds none.
        if (!judged) {
            EXPECT_EQ(judged.error().message(), "Receiver not ready");
        }
    }

    // Only the first printer group counts.
    ipp::Message two = printer({state(3)});
    // Alone, this stopped state would refuse the job, so a ready verdict shows that the second
    // group was not consulted.
    two.groups.push_back(ipp::AttributeGroup{GroupTag::Printer, {state(5)}});
    EXPECT_TRUE(detail::judge_readiness(two));
}

// 0x0413 and 0x050A come right after the last known codes of their ranges, 0x0412 and 0x0509, and
// 0x0003 lies below the error codes.
TEST(IppSender, StatusTexts) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0x0400, "Bad request"},        {0x0402, "Not authenticated"},
        {0x040B, "Attributes or values not supported"}, {0x0412, "Document access error"},
        {0x0500, "Internal error"},     {0x0507, "Busy"},
        {0x0509, "Multiple document jobs not supported"}, {0x0003, "Unknown status code"},
        {0x0413, "Unknown status code"}, {0x050A, "Unknown status code"},
    };
    // The code is printed in decimal when a row fails, so 0x0507 shows as 1287.
    for (const auto& [code, text] : cases) EXPECT_EQ(ipp_status_text(code), text) << code;
}

}  // namespace
}  // namespace jaskar
