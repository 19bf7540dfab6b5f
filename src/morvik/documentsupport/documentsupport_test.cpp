/*
 * Checks the mapping from job variables to print details with hand-built maps, and the whole
 * preparation with job files written to a temporary directory. The Preparation fixture holds a
 * port and a user, and its prepare() writes the bytes, builds the message and calls
 * prepare_document, so those tests go through the real header read. A test that wants a different
 * port changes port_ before it calls prepare().
 */
#include "morvik/documentsupport/documentsupport.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace morvik::documentsupport {
namespace {

using domain::DocumentType;
using domain::DuplexType;
using Vars = std::map<std::string, std::string>;

// The PJL Universal Exit Language sequence that opens a PJL job. It is a std::string so that the
// tests can append string literals to it with +.
const std::string kUel = "\x1b%-12345X";

// Each row lists the variables and the details expected from them; fields a row does not set in
// its map must show their defaults. The sign row gives -1 for both page counts, because the colour
// count copies the total when the job is not grayscale. 2147483648 is one more than a 32-bit
// signed number holds, so the page count falls back to 0, and " 2" falls back to one copy because
// of its blank.
TEST(JobDetails, TakeTheTicketVariablesAndTheirDefaults) {
    struct Case {
        const char* name;
        Vars vars;
        DuplexType duplex;
        bool grayscale;
        std::int32_t pages, color_pages, copies;
        const char* paper;
    } cases[] = {
        {"no variables", {}, DuplexType::Simplex, false, 0, 0, 1, "A4"},
        {"long edge, colour", {{"TRQDUPLEX", "LONG"}, {"TRQCOLORMODE", "COLOR"}, {"TRQPAGECOUNT", "4"}},
         DuplexType::Long, false, 4, 4, 1, "A4"},
        {"any other duplex value is short edge", {{"TRQDUPLEX", "OFF"}}, DuplexType::Short, false, 0, 0, 1, "A4"},
        {"colour mode compared exactly", {{"TRQCOLORMODE", "color"}, {"TRQPAGECOUNT", "3"}}, DuplexType::Simplex,
         true, 3, 0, 1, "A4"},
        {"numbers with a sign", {{"TRQCOPIES", "+2"}, {"TRQPAGECOUNT", "-1"}}, DuplexType::Simplex, false, -1, -1, 2,
         "A4"},
        {"numbers that are not", {{"TRQCOPIES", "abc"}, {"TRQPAGECOUNT", ""}}, DuplexType::Simplex, false, 0, 0, 1,
         "A4"},
        {"blanks and overflow are no numbers", {{"TRQCOPIES", " 2"}, {"TRQPAGECOUNT", "2147483648"}},
         DuplexType::Simplex, false, 0, 0, 1, "A4"},
        {"paper size as written", {{"TRQMEDIASIZE", "Letter"}}, DuplexType::Simplex, false, 0, 0, 1, "Letter"},
    };
    domain::User user;
    user.user_name = "jdoe";
    user.provider_id = domain::ProviderId(3);
    for (const auto& c : cases) {
        const auto details = job_details(c.vars, user, domain::UnixDateTime{1234});
        EXPECT_EQ(details.duplex_type, c.duplex) << c.name;
        EXPECT_EQ(details.grayscale, c.grayscale) << c.name;
        EXPECT_EQ(details.total_pages, c.pages) << c.name;
        EXPECT_EQ(details.color_pages, c.color_pages) << c.name;
        EXPECT_EQ(details.copies, c.copies) << c.name;
        EXPECT_EQ(details.paper_size, c.paper) << c.name;
        EXPECT_EQ(details.user_name, "jdoe");
        EXPECT_EQ(details.provider_id, domain::ProviderId(3));
        EXPECT_EQ(details.date_time.millis, 1234);
        EXPECT_EQ(details.job_type, domain::JobType::Print);
        // job_details leaves these fields alone, so they must still be unset.
        EXPECT_FALSE(details.tag_group || details.collate || details.output_port_id || details.output_port_name);
    }
}

// The names are given out of order and must come out sorted. OTHER plays no part in the print
// details but has to be kept. The expected text is a raw string, so the line break in the value
// must appear as a backslash followed by n.
TEST(JobDetails, MetadataIsEveryVariableAsCompactJsonInNameOrder) {
    EXPECT_EQ(metadata_json({}), "{}");
    EXPECT_EQ(metadata_json({{"TRQPAGECOUNT", "3"}, {"OTHER", "a \"b\"\\\n"}, {"TRQCOLORMODE", "GRAYSCALE"}}),
              R"({"OTHER":"a \"b\"\\\n","TRQCOLORMODE":"GRAYSCALE","TRQPAGECOUNT":"3"})");
}

// Fixture with a port that has no output port and a user, both fresh for each test.
class Preparation : public ::testing::Test {
protected:
    Preparation() {
        port_.port_name = "Office";
        port_.node_id = domain::NodeId(77);
        port_.id = domain::InputPortId(12);
        user_.user_name = "jdoe";
    }

    // Without `bytes` the message names no file at all, which is a different case from an empty
    // file.
    triggers::TriggerContext prepare(std::optional<std::string> bytes, std::optional<JobIdentity> identity = {}) {
        ipcsupport::InputDocumentMsg message;
        message.document_name = "report";
        if (bytes) {
            const auto path = dir_ / "job";
            // The temporary stream is closed at the end of this statement, so the bytes are on
            // file before prepare_document reads them. Truncating matters because repeated calls
            // in one test reuse the same path.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << *bytes;
            message.file_path = path.string();
        }
        // The port and user are passed as copies, so prepare_document can move from its parameters
        // and the next call still starts from the same values.
        return prepare_document(message, port_, user_, domain::AccountId(5), identity);
    }

    commons::testing::TempDir dir_;
    domain::InputPort port_;
    domain::User user_;
};

// Without PJL the type comes from the leading bytes, and a bare "%PDF-1.7" with nothing after it
// is not enough. Once a PJL header is present only ENTER LANGUAGE counts: the row with PDF data
// but no such line stays Unknown. Blanks around the equals sign are accepted, lower-case "pdf" is
// not.
TEST_F(Preparation, TheJobsFirstBytesGiveItsType) {
    struct Case {
        const char* name;
        std::string bytes;
        DocumentType type;
    } cases[] = {
        {"PDF", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", DocumentType::Pdf},
        {"PostScript", "%!PS-Adobe-3.0\n%%Pages: 1\n", DocumentType::Postscript},
        {"PostScript without the Adobe comment", "%!PS\nshowpage\n", DocumentType::Unknown},
        {"eight bytes", "%PDF-1.7", DocumentType::Unknown},
        {"PJL entering PDF", kUel + "@PJL JOB\n@PJL ENTER LANGUAGE=PDF\n%PDF-1.7\n", DocumentType::Pdf},
        {"PJL entering PCL XL", kUel + "@PJL ENTER LANGUAGE = PCLXL\n", DocumentType::Pcl6},
        {"PJL language in lower case", kUel + "@PJL ENTER LANGUAGE=pdf\n", DocumentType::Unknown},
        {"PJL without ENTER LANGUAGE before PDF data", kUel + "@PJL SET TRQCOPIES=2\n%PDF-1.7\n",
         DocumentType::Unknown},
        {"text", "hello, printer\n", DocumentType::Unknown},
    };
    // A failed header read also yields Unknown, so the rows expecting another type are the ones
    // that need the read to succeed.
    for (const auto& c : cases)
        EXPECT_EQ(prepare(c.bytes).document->document_type, c.type) << c.name;
}

TEST_F(Preparation, APjlHeaderGivesThePrintDetailsAndTheWholeContext) {
    port_.output_port = domain::OutputPort{};
    port_.output_port->port_name = "Printer 1";
    // Taken before the call as a lower bound for the created date, since no identity is given and
    // the clock is used.
    const auto before = domain::UnixDateTime::now();
    const auto context = prepare(kUel +
                                 "@PJL JOB\r\n@PJL SET TRQPAGECOUNT=3\r\n@PJL SET TRQCOLORMODE=GRAYSCALE\r\n"
                                 "@PJL SET TRQCOPIES=2\r\n@PJL ENTER LANGUAGE=PDF\r\n%PDF-1.7\n");
    // A fatal check, because the lines below dereference these pointers.
    ASSERT_TRUE(context.document && context.user && context.input_port && context.output_port);
    const domain::Document& document = *context.document;
    EXPECT_EQ(document.document_type, DocumentType::Pdf);
    EXPECT_EQ(document.document_name, "report");
    EXPECT_EQ(document.status, domain::DocumentStatus::Received);
    EXPECT_EQ(document.input_port_name, "Office");
    EXPECT_EQ(document.input_port_node_id, domain::NodeId(77));
    EXPECT_FALSE(document.storage_details || document.conversion_try_count);
    EXPECT_NE(document.uuid, commons::Uuid::nil());
    // Index 14 is the version digit: eight digits, a hyphen, four digits and another hyphen come
    // before it.
    EXPECT_EQ(document.uuid.to_string()[14], '4') << "a version-4 uuid";
    ASSERT_TRUE(document.document_details);
    const auto& details = *document.document_details;
    EXPECT_EQ(details.total_pages, 3);
    // Three pages, yet none in colour, because the mode is GRAYSCALE.
    EXPECT_EQ(details.color_pages, 0);
    EXPECT_TRUE(details.grayscale);
    EXPECT_EQ(details.copies, 2);
    // Only the SET lines become variables; JOB and ENTER LANGUAGE leave no entry, and the carriage
    // returns are not part of the values.
    EXPECT_EQ(details.metadata, R"({"TRQCOLORMODE":"GRAYSCALE","TRQCOPIES":"2","TRQPAGECOUNT":"3"})");
    EXPECT_EQ(details.date_time, document.created_date) << "one reading of the clock";
    EXPECT_GE(document.created_date, before);

    EXPECT_EQ(context.output_port->port_name, "Printer 1");
    EXPECT_EQ(context.input_port->id, domain::InputPortId(12));
    EXPECT_EQ(context.user->user_name, "jdoe");
    EXPECT_EQ(*context.document_path, (dir_ / "job").string());
    EXPECT_EQ(context.account_id, domain::AccountId(5));
    EXPECT_TRUE(context.attributes.empty());
    EXPECT_FALSE(context.previous);
}

// A job taken up again is prepared as it was the first time: the same document, so the same requests.
TEST_F(Preparation, AJobsIdentityGivesItsDocumentTheSameUuidAndTimeEachTime) {
    const JobIdentity identity{*commons::Uuid::parse("0b7c6f2e-9d41-4c55-8a3e-5f0e2d7c9b14"),
                               domain::UnixDateTime{1'700'000'000'123}};
    const auto first = prepare("%PDF-1.7\n", identity);
    EXPECT_EQ(first.document->uuid, identity.document_id);
    EXPECT_EQ(first.document->created_date, identity.accepted);
    EXPECT_EQ(first.document->document_details->date_time, identity.accepted);
    // Compares whole documents, so a field that varied between two runs would show here; without
    // the identity the random uuid alone would make them differ.
    EXPECT_EQ(*prepare("%PDF-1.7\n", identity).document, *first.document);
}

// Covers a job with no file, a byte in a SET value that makes the header unreadable, and binary
// data where the next PJL line would be. The last two set TRQCOPIES=2 first, yet end with one
// copy, since a failed read returns an empty header rather than the part already parsed.
TEST_F(Preparation, AJobWithoutFileOrWithAnUnreadableHeaderTakesTheDefaults) {
    for (const auto& bytes :
         {std::optional<std::string>(), std::optional(kUel + "@PJL SET TRQCOPIES=2\n@PJL SET X=\xff\n"),
          std::optional(kUel + "@PJL SET TRQCOPIES=2\n\xff\xd8\xff\xe0 data\n")}) {
        const auto context = prepare(bytes);
        // The path follows the message and not the outcome of the read: null only for the case
        // without a file.
        EXPECT_EQ(context.document_path != nullptr, bytes.has_value());
        EXPECT_FALSE(context.output_port) << "the port has none";
        const auto& document = *context.document;
        EXPECT_EQ(document.document_type, DocumentType::Unknown);
        const auto& details = *document.document_details;
        EXPECT_EQ(details.copies, 1) << "what the header set before the bad line is dropped";
        EXPECT_EQ(details.metadata, "{}");
        EXPECT_EQ(details.paper_size, "A4");
    }
}

}  // namespace
}  // namespace morvik::documentsupport
