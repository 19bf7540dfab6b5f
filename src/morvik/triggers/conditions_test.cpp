/*
 * Pins down how trigger parameters, placeholders and conditions are read, through tables of inputs
 * and expected results. The first tests feed texts to the parser and to the placeholder search and
 * substitution; the later ones build a job context from the test support code, wrap subject,
 * predicate and value into a TriggerCondition and pass it to evaluate_condition. Records in a
 * context are const, so a test that needs another document copies it, edits the copy and puts a
 * new shared record in place. The clock is passed in as a plain value, which keeps the hour tests
 * independent of the time they run at.
 */
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "morvik/triggers/capture.h"
#include "morvik/triggers/eval.h"
#include "morvik/triggers/test_support.h"

namespace morvik::triggers {
namespace {

using domain::TriggerPredicate;
using domain::TriggerSubject;
using testing::job_context;

// In milliseconds, the unit of UnixDateTime::millis, and the same number hours_test divides by.
constexpr std::int64_t kHour = 3'600'000;

// The last four rows guard the exactness of the match: another letter case, a blank before or
// after, and the empty text all turn a token back into plain text.
TEST(ParamToken, TheTenTextsAreTokensByteForByteAndAnythingElseIsText) {
    const std::vector<std::pair<std::string, ParamToken::Kind>> cases = {
        {"(Authenticated)", ParamToken::Kind::Authenticated},
        {"(Associated output port)", ParamToken::Kind::AssociatedOutputPort},
        {"(Default storage)", ParamToken::Kind::DefaultStorage},
        {"(Empty)", ParamToken::Kind::Empty},
        {"(Color)", ParamToken::Kind::Color},
        {"(Black and white)", ParamToken::Kind::BlackAndWhite},
        {"(Duplex long side)", ParamToken::Kind::DuplexLongSide},
        {"(Duplex short side)", ParamToken::Kind::DuplexShortSide},
        {"(Simplex)", ParamToken::Kind::Simplex},
        {"(Alias)", ParamToken::Kind::Alias},
        {"(color)", ParamToken::Kind::Text},
        {" (Empty)", ParamToken::Kind::Text},
        {"(Empty) ", ParamToken::Kind::Text},
        {"", ParamToken::Kind::Text},
    };
    for (const auto& [text, kind] : cases) {
        const auto token = parse_param_token(text);
        EXPECT_EQ(token.kind, kind) << text;
        // The original text is kept for Text alone; a recognised token carries an empty text, so
        // callers have to go by its kind.
        EXPECT_EQ(token.text, kind == ParamToken::Kind::Text ? text : "") << text;
    }
}

// A run opens at the first pair of braces and closes at the earliest pair that leaves at least one
// character inside. So "{{a}}}}" gives "{{a}}" and leaves two braces over, while "{{}}}" is taken
// whole with "}" as its content, and "{{{a}}" has "{a" inside. Known names match in lower case
// only: "{{UserName}}" is Custom.
TEST(Placeholders, AreTheShortestBracedRunsWithoutBlanks) {
    using P = Placeholder::Kind;
    const std::vector<std::pair<std::string, std::vector<Placeholder>>> cases = {
        {"Hi {{username}}, {{userotp}}", {{P::UserName, "{{username}}"}, {P::UserOtp, "{{userotp}}"}}},
        {"{{shortid}}{{documentname}}", {{P::ShortId, "{{shortid}}"}, {P::DocumentName, "{{documentname}}"}}},
        {"{{inputportname}} {{outputportname}}",
         {{P::InputPortName, "{{inputportname}}"}, {P::OutputPortName, "{{outputportname}}"}}},
        {"{{dept}} and {{UserName}}", {{P::Custom, "{{dept}}"}, {P::Custom, "{{UserName}}"}}},
        {"{{a}}}}", {{P::Custom, "{{a}}"}}},
        {"{{}}}", {{P::Custom, "{{}}}"}}},
        {"{{{a}}", {{P::Custom, "{{{a}}"}}},
        {"{{}} {{a b}} {{\t}} {{a\xC2\xA0" "b}}", {}},  // nothing inside, or a blank (no-break space too)
        {"{{caf\xC3\xA9}}", {{P::Custom, "{{caf\xC3\xA9}}"}}},
        {"no braces", {}},
    };
    // Whole vectors are compared, so the number of placeholders and their order from left to right
    // count as well as their kinds.
    for (const auto& [text, expected] : cases) EXPECT_EQ(find_placeholders(text), expected) << text;
}

// Three contexts differ in one respect each: a full one, one without a user, and one whose
// document name and captured value contain markup, control characters and further placeholders. A
// placeholder without a value must stay in the text as it was written.
TEST(Placeholders, SubstitutionFillsKnownValuesAndCapturesAndEscapesForTheTarget) {
    auto context = job_context();
    // The key includes the braces, as it does after a capture in attribute_test, since
    // substitution looks up the whole placeholder text.
    context.attributes["{{dept}}"] = "42";
    auto no_user = context;
    no_user.user = nullptr;
    auto hostile = context;
    // The document is copied by value because the shared record is const and is also held by the
    // other contexts.
    auto document = *hostile.document;
    // Each piece serves one expectation below: tags and quotes for Html, a placeholder that must
    // not be filled in again, and CR, LF, the escape character and U+0085 (two bytes in UTF-8) for
    // the removal of control characters.
    document.document_name = "<b onclick=\"x\">{{userotp}}</b>\r\nBcc: evil@x\x1b[2J\xC2\x85";
    hostile.document = std::make_shared<const domain::Document>(document);
    // A captured value that itself names a known placeholder. In the last row this one stays
    // literal, while the same placeholder written in the template becomes "anna".
    hostile.attributes["{{dept}}"] = "'&{{username}}";

    // Holds a bare pointer, so the contexts above must outlive the table; they are locals of the
    // same test and do.
    struct Case {
        const TriggerContext* context;
        std::string text;
        Escape escape;
        std::string expected;
    };
    // The three escapes build on each other in these rows: None passes the value through byte for
    // byte, NoControl drops the control characters, and Html drops them and also turns markup
    // characters into entities. Only inserted values are treated so; the "<p>" and "<i>" of the
    // template come out unchanged.
    const std::vector<Case> cases = {
        {&context, "{{username}} printed {{documentname}} at {{inputportname}} on {{outputportname}}", Escape::None,
         "anna printed report.pdf at Reception on Floor 2"},
        {&context, "{{username}}/{{username}} {{userotp}} {{shortid}}", Escape::None, "anna/anna 123456 777"},
        {&context, "dept {{dept}} {{other}}", Escape::None, "dept 42 {{other}}"},
        {&no_user, "Hello {{username}} {{userotp}}", Escape::None, "Hello {{username}} {{userotp}}"},
        // Outside values: never expanded again, escaped for where they go.
        {&hostile, "Doc: {{documentname}}", Escape::None,
         "Doc: <b onclick=\"x\">{{userotp}}</b>\r\nBcc: evil@x\x1b[2J\xC2\x85"},
        {&hostile, "Doc: {{documentname}}", Escape::NoControl, "Doc: <b onclick=\"x\">{{userotp}}</b>Bcc: evil@x[2J"},
        {&hostile, "<p>{{documentname}}</p>", Escape::Html,
         "<p>&lt;b onclick&#x3D;&quot;x&quot;&gt;{{userotp}}&lt;/b&gt;Bcc: evil@x[2J</p>"},
        {&hostile, "<i>{{dept}}</i> {{username}}", Escape::Html, "<i>&#x27;&amp;{{username}}</i> anna"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(substitute_placeholders(c.text, *c.context, c.escape), c.expected) << c.text;
}

// One row of the condition table: the subject, predicate and value, and the result on the full job context
// and on a context without records.
struct ConditionCase {
    TriggerSubject subject;
    TriggerPredicate predicate;
    std::string value;
    bool on_job;
    bool on_empty;
};

// Runs every row against a full context and a bare one. The second result shows the difference
// between a test that is false and one that is not paired: UserName IsNot "bob" is true without a
// user, because the positive test is false and gets negated, while ContainsNoneOf is false in
// both, because its positive twin has no test for that subject.
TEST(Conditions, FollowTheSubjectAndPredicateTable) {
    using S = TriggerSubject;
    using P = TriggerPredicate;
    // Some neighbouring rows differ on purpose. Status is compared as a number, so "+5" equals 5,
    // but " 5" and "Received" are no numbers and match no status; a port id is compared as text,
    // so "012" is not port 12. DocumentAttribute IsNot needs print details and is therefore false
    // on the bare context, unlike the other IsNot rows. Subject 200 matches no case of the switch
    // and is false even when negated.
    const std::vector<ConditionCase> cases = {
        {S::User, P::Is, "(Authenticated)", true, false},
        {S::User, P::IsNot, "(Authenticated)", false, true},
        {S::User, P::Is, "anna", false, false},
        {S::User, P::Contains, "(Authenticated)", false, false},
        {S::UserName, P::Is, "anna", true, false},
        {S::UserName, P::Is, "Anna", false, false},
        {S::UserName, P::IsNot, "bob", true, true},
        {S::UserName, P::Contains, "nn", true, false},
        {S::UserName, P::Contains, "", true, false},
        {S::UserName, P::ContainsNot, "x", true, true},
        {S::UserName, P::ContainsOneOf, "anna", false, false},
        {S::UserName, P::ContainsNoneOf, "anna", false, false},
        {S::UserName, P::Changed, "", false, false},
        {S::UserGroup, P::Is, "sales", true, false},
        {S::UserGroup, P::Is, "sale", false, false},
        {S::UserGroup, P::Contains, "admin", true, false},
        {S::UserGroup, P::IsNot, "sales", false, true},
        {S::UserCardId, P::Is, "0042", true, false},
        {S::UserCardId, P::Is, "(Empty)", false, true},
        {S::UserCardId, P::IsNot, "(Empty)", true, false},
        {S::UserCardId, P::Contains, "04", true, false},
        {S::UserOtp, P::Is, "123456", true, false},
        {S::UserShortId, P::Is, "777", true, false},
        {S::UserShortId, P::ContainsNot, "8", true, true},
        {S::DocumentStatus, P::Is, "5", true, false},
        {S::DocumentStatus, P::Is, "+5", true, false},
        {S::DocumentStatus, P::Is, "Received", false, false},
        {S::DocumentStatus, P::IsNot, "Ready", true, true},
        {S::DocumentStatus, P::IsNot, "5", false, true},
        {S::DocumentStatus, P::Is, " 5", false, false},
        {S::DocumentStatus, P::Changed, "", false, false},
        {S::DocumentStatus, P::ChangedFrom, "5", false, false},
        {S::DocumentStatus, P::ChangedNotFrom, "5", true, true},
        {S::DocumentStatus, P::ChangedNotTo, "1", true, true},
        {S::DocumentName, P::Is, "report.pdf", true, false},
        {S::DocumentName, P::Contains, ".pdf", true, false},
        {S::DocumentName, P::ContainsNot, ".ps", true, true},
        {S::DocumentType, P::Is, "1", true, false},
        {S::DocumentType, P::IsNot, "2", true, true},
        {S::DocumentType, P::Contains, "1", false, false},
        {S::DocumentAttribute, P::Is, "dept=42", true, false},
        {S::DocumentAttribute, P::Is, "dept=4", false, false},
        {S::DocumentAttribute, P::IsNot, "dept=4", true, false},
        {S::DocumentAttribute, P::Is, "missing=1", false, false},
        {S::DocumentAttribute, P::Is, "dept", false, false},
        {S::DocumentAttribute, P::IsNot, "dept", true, false},
        {S::DocumentAttribute, P::Is, "(Color)", true, false},
        {S::DocumentAttribute, P::Is, "(Black and white)", false, false},
        {S::DocumentAttribute, P::Is, "(Simplex)", true, false},
        {S::DocumentAttribute, P::Is, "(Duplex long side)", false, false},
        {S::DocumentAttribute, P::Contains, "dept=42", false, false},
        {S::DocumentHoursReady, P::GreaterThan, "2", true, false},
        {S::DocumentHoursReady, P::GreaterThan, "3", false, false},
        {S::DocumentHoursReady, P::LessThan, "4", true, false},
        {S::DocumentHoursReady, P::NotGreaterThan, "3", true, false},
        {S::DocumentHoursReady, P::NotLessThan, "3", true, false},
        {S::DocumentHoursReady, P::NotLessThan, "4", false, false},
        {S::DocumentHoursReady, P::GreaterThan, "three", false, false},
        {S::DocumentHoursReady, P::Is, "3", false, false},
        {S::InputPort, P::Is, "12", true, false},
        {S::InputPort, P::Is, "(Empty)", false, true},
        {S::InputPort, P::IsNot, "(Empty)", true, false},
        {S::InputPort, P::Is, "012", false, false},
        {S::InputPortName, P::Is, "Reception", true, false},
        {S::InputPortName, P::Contains, "cept", true, false},
        {S::InputPortType, P::Is, "1", true, false},
        {S::InputPortType, P::Is, "0", false, false},
        {S::OutputPort, P::Is, "9", true, false},
        {S::OutputPort, P::Is, "(Empty)", false, true},
        {S::OutputPortName, P::Is, "Floor 2", true, false},
        {S::OutputPortType, P::Is, "1", true, false},
        {S::OutputPortAddress, P::Is, "10.0.0.7", true, false},
        {S::OutputPortAddress, P::Contains, "10.0.", true, false},
        {S::OutputPortAddress, P::IsNot, "10.0.0.8", true, true},
        {static_cast<S>(200), P::Is, "x", false, false},
        {static_cast<S>(200), P::IsNot, "x", false, false},
    };
    const domain::UnixDateTime created{1'000'000'000'000};
    // Three and a half hours after creation. The count is cut to whole hours, 12,600,000 /
    // 3,600,000 = 3, so GreaterThan "3" is false although more than three hours have passed, and
    // NotGreaterThan "3" is true.
    const domain::UnixDateTime now{created.millis + 3 * kHour + kHour / 2};
    for (const auto& c : cases) {
        const domain::TriggerCondition condition{c.subject, c.predicate, {domain::TriggerParamType::TextParam, c.value}};
        // Both contexts are built anew for each row, because evaluate_condition may write captures
        // into the one it is given.
        auto job = job_context(created);
        TriggerContext empty;
        EXPECT_EQ(evaluate_condition(condition, job, now), c.on_job)
            << "subject " << int(c.subject) << " predicate " << int(c.predicate) << " value " << c.value;
        EXPECT_EQ(evaluate_condition(condition, empty, now), c.on_empty)
            << "empty: subject " << int(c.subject) << " predicate " << int(c.predicate) << " value " << c.value;
    }
}

// The job starts with status 5 and the copy is set to Printed, which is 1, so the rows describe a
// change from 5 to 1. ChangedNotTo "0" is true because ChangedTo "0" is false.
TEST(Conditions, StatusChangesCompareWithTheSnapshotBeforeTheLastAction) {
    auto before = job_context();
    auto after = before;
    auto printed = *after.document;
    printed.status = domain::DocumentStatus::Printed;
    after.document = std::make_shared<const domain::Document>(printed);
    // status_test takes the old status from here; with no previous context, all the Changed rows
    // would see no change.
    after.previous = std::make_shared<const TriggerContext>(before);
    using P = TriggerPredicate;
    const std::vector<std::tuple<P, std::string, bool>> cases = {
        {P::Changed, "", true},          {P::ChangedFrom, "5", true},   {P::ChangedFrom, "1", false},
        {P::ChangedTo, "1", true},       {P::ChangedTo, "5", false},    {P::ChangedNotFrom, "5", false},
        {P::ChangedNotTo, "0", true},    {P::Is, "1", true},
    };
    for (const auto& [predicate, value, expected] : cases) {
        // The parameter type is left at its default, since evaluation reads only the value.
        const domain::TriggerCondition condition{TriggerSubject::DocumentStatus, predicate, {{}, value}};
        EXPECT_EQ(evaluate_condition(condition, after, {}), expected) << int(predicate) << " " << value;
    }
}

// Created at hour 10 and tested at hour 9, so the elapsed time is negative and all four predicates
// are false, even those that are opposites. Without that rule the count would be -1 and LessThan
// "0" would hold.
TEST(Conditions, HoursReadyOfADocumentFromTheFutureHoldNothing) {
    auto job = job_context(domain::UnixDateTime{10 * kHour});
    for (auto predicate : {TriggerPredicate::GreaterThan, TriggerPredicate::LessThan, TriggerPredicate::NotGreaterThan,
                           TriggerPredicate::NotLessThan}) {
        const domain::TriggerCondition condition{TriggerSubject::DocumentHoursReady, predicate, {{}, "0"}};
        EXPECT_FALSE(evaluate_condition(condition, job, domain::UnixDateTime{9 * kHour})) << int(predicate);
    }
}

// Follows one attribute from the metadata into the context, then takes the metadata and the print
// details away step by step.
TEST(Conditions, AnAttributeCaptureStoresTheValueUnderItsBracedKey) {
    auto job = job_context();
    auto document = *job.document;
    document.document_details->metadata = R"({"dept":"Sales <EU>","a":"b=c"})";
    job.document = std::make_shared<const domain::Document>(document);
    // The part after the equals sign is a braced text, so the condition asks only that "dept"
    // exists and stores its value instead of comparing it.
    const domain::TriggerCondition capture{TriggerSubject::DocumentAttribute, TriggerPredicate::Is, {{}, "dept={{dept}}"}};
    EXPECT_TRUE(evaluate_condition(capture, job, {}));
    // Stored as read, markup included; escaping is left to substitution, which knows the target.
    EXPECT_EQ(job.attributes.at("{{dept}}"), "Sales <EU>");
    // Split at the first equals sign: the key is "a" and the expected value "b=c".
    const domain::TriggerCondition split{TriggerSubject::DocumentAttribute, TriggerPredicate::Is, {{}, "a=b=c"}};
    EXPECT_TRUE(evaluate_condition(split, job, {}));

    document.document_details->metadata = R"({"dept":1})";  // not an object of strings
    job.document = std::make_shared<const domain::Document>(document);
    EXPECT_FALSE(evaluate_condition(capture, job, {}));
    document.document_details.reset();
    job.document = std::make_shared<const domain::Document>(document);
    // Without print details even IsNot is false: evaluate_condition returns before there is a
    // result to negate.
    const domain::TriggerCondition negated{TriggerSubject::DocumentAttribute, TriggerPredicate::IsNot, {{}, "x=1"}};
    EXPECT_FALSE(evaluate_condition(negated, job, {}));
}

}  // namespace
}  // namespace morvik::triggers
