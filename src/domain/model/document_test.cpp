/*
 * Checks the document conversions in both directions against one fully populated wire record and
 * its hand-written domain counterpart. The tests copy this pair, change a field or two and compare
 * complete records, so an unwanted effect on a neighbouring field is caught as well. Separate
 * tables cover numbers outside their enumeration and the accepted spellings of identifiers. The
 * last test covers the three print-job fields that are read but not written.
 */
#include "domain/model/document.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "domain/model/conversion_test_support.h"

namespace domain {
namespace {

using test::expect_converts;
using test::through_bytes;

// Spelled in lower case with hyphens, because that is the form in which ids are written back; the
// tests compare written text with this constant directly.
constexpr const char* kDocumentId = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
constexpr const char* kStorageId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr const char* kNil = "00000000-0000-0000-0000-000000000000";

// Only for texts known to parse: the result is dereferenced without a check.
commons::Uuid uuid(const char* text) {
    return *commons::Uuid::parse(text);
}

// The first two numbers are the tag's own id and the id of its group. Both have the same type, so
// swapping them would compile and show only in the comparisons.
pb::RTag wire_tag(std::int32_t id, std::int32_t group_id, const char* name, std::int32_t type) {
    pb::RTag tag;
    tag.id = id;
    tag.group_id = group_id;
    tag.tag_name = name;
    tag.tag_type = type;
    return tag;
}

// Every field with a value of its own, so that a field read into or written from the wrong place shows.
pb::RDocument full_wire_document() {
    pb::RTagGroup group;
    group.id = 40;
    group.group_name = "Finance";
    // Tag 41 appears twice, on either side of tag 42, so a conversion that sorted the tags or
    // removed duplicates would fail.
    group.tags = {wire_tag(41, 40, "Invoices", 1), wire_tag(42, 40, "Payroll", 0), wire_tag(41, 40, "Invoices", 1)};

    pb::RDocumentDetails details;
    details.provider_id = 3;
    details.user_name = "anna";
    details.total_pages = 12;
    details.color_pages = 5;
    // Duplex 2, job type 1, document type 2 and status 9 are all valid and differ from the value
    // their field falls back to, so a conversion that always returned the fallback could not pass.
    details.duplex_type = 2;
    details.paper_size = "A4";
    details.copies = 2;
    details.is_grayscale = true;
    details.metadata = R"({"cost":"17"})";
    // Lies 7512 milliseconds after the creation date of the document below, so the two time stamps
    // cannot be exchanged unnoticed.
    details.date_time = 1714651407512;
    details.job_type = 1;
    // Collation and the output port are left out deliberately. They are not written back, so
    // setting them here would keep this record from surviving a round trip.
    details.tag_group = group;

    pb::RStorageDetails storage;
    storage.primary_storage_id = kStorageId;

    pb::RDocument document;
    document.document_id = kDocumentId;
    document.document_name = "report.pdf";
    document.document_type = 2;
    document.storage_details = storage;
    document.document_details = details;
    document.document_status = 9;
    document.input_port_name = "Floor 2";
    document.created_date = 1714651400000;
    document.conversion_try_count = 4;
    // Larger than 32 bits can hold, so narrowing the node id anywhere on the way would change it.
    document.input_port_node_id = 9000000000;
    return document;
}

// The domain side of full_wire_document, written out by hand instead of converted, so that the
// expectation does not depend on the code under test. A value changed in one must be changed in
// the other.
Document full_document() {
    const Tag invoices{.name = "Invoices", .tag_type = TagType::Group, .group_id = 40, .id = 41};
    return Document{
        .uuid = uuid(kDocumentId),
        .document_name = "report.pdf",
        .document_type = DocumentType::Postscript,
        .storage_details = StorageDetails{.primary_storage_id = uuid(kStorageId)},
        .document_details =
            DocumentDetails{
                .provider_id = ProviderId(3),
                .user_name = "anna",
                .total_pages = 12,
                .color_pages = 5,
                .duplex_type = DuplexType::Short,
                .paper_size = "A4",
                .copies = 2,
                .grayscale = true,
                .metadata = R"({"cost":"17"})",
                .date_time = UnixDateTime{1714651407512},
                .job_type = JobType::Copy,
                .tag_group =
                    TagGroup{
                        .name = "Finance",
                        .tags = {invoices,
                                 Tag{.name = "Payroll", .tag_type = TagType::Department, .group_id = 40, .id = 42},
                                 invoices},
                        .id = 40,
                    },
                .collate = std::nullopt,
                .output_port_id = std::nullopt,
                .output_port_name = std::nullopt,
            },
        .input_port_name = "Floor 2",
        .status = DocumentStatus::Stored,
        .conversion_try_count = 4,
        .created_date = UnixDateTime{1714651400000},
        .input_port_node_id = NodeId(9000000000),
    };
}

TEST(DocumentConversion, FieldsMapBothWays) {
    {
        SCOPED_TRACE("every field set, tags in order with their duplicates");
        expect_converts(full_wire_document(), full_document());
    }
    {
        SCOPED_TRACE("optional fields present with zero");
        // Zero and absent must stay distinct for optional fields: a try count of 0 has to come
        // back as 0 and not as empty, and job type 0 means Print.
        pb::RDocument wire = full_wire_document();
        wire.conversion_try_count = 0;
        wire.input_port_node_id = 0;
        wire.document_details->job_type = 0;
        Document document = full_document();
        document.conversion_try_count = 0;
        document.input_port_node_id = NodeId(0);
        document.document_details->job_type = JobType::Print;
        expect_converts(wire, document);
    }
    {
        SCOPED_TRACE("nothing optional: no storage, no details, no counters");
        // The fields not set here rely on both records having matching defaults; status 0
        // corresponds to Ready, the initial status of a Document.
        pb::RDocument wire;
        wire.document_id = kDocumentId;
        wire.document_name = "scan";
        wire.document_status = 0;
        Document document;
        document.uuid = uuid(kDocumentId);
        document.document_name = "scan";
        expect_converts(wire, document);
    }
    {
        SCOPED_TRACE("details without job type and tag group");
        // Only the two inner optionals are removed while the details around them stay, which shows
        // that they are handled independently of their parent.
        pb::RDocument wire = full_wire_document();
        wire.document_details->job_type.reset();
        wire.document_details->tag_group.reset();
        Document document = full_document();
        document.document_details->job_type.reset();
        document.document_details->tag_group.reset();
        expect_converts(wire, document);
    }
}

TEST(DocumentConversion, OutOfRangeNumbersTakeTheirFallback) {
    // A case holds plain function pointers, so its lambdas cannot capture anything and must work
    // on the record passed in.
    struct Case {
        const char* what;
        void (*set)(pb::RDocument&);
        bool (*read_as)(const Document&);
        void (*written_as)(pb::RDocument&);  // the wire record written back, from full_wire_document()
    };
    // The cases sit on both sides of the limits: type 10 and status 10 are accepted, 11 is not.
    // The negative ones matter because the enumerations are stored in eight unsigned bits, where a
    // bare cast would turn -1 into 255 instead of choosing the fallback.
    const Case cases[] = {
        {"type 0", [](pb::RDocument& w) { w.document_type = 0; },
         [](const Document& d) { return d.document_type == DocumentType::Unknown; },
         [](pb::RDocument& w) { w.document_type = 0; }},
        {"type 11, the wire's Zip", [](pb::RDocument& w) { w.document_type = 11; },
         [](const Document& d) { return d.document_type == DocumentType::Unknown; },
         [](pb::RDocument& w) { w.document_type = 0; }},
        {"type -1", [](pb::RDocument& w) { w.document_type = -1; },
         [](const Document& d) { return d.document_type == DocumentType::Unknown; },
         [](pb::RDocument& w) { w.document_type = 0; }},
        {"type 10", [](pb::RDocument& w) { w.document_type = 10; },
         [](const Document& d) { return d.document_type == DocumentType::Image; },
         [](pb::RDocument& w) { w.document_type = 10; }},
        {"status 11", [](pb::RDocument& w) { w.document_status = 11; },
         [](const Document& d) { return d.status == DocumentStatus::Received; },
         [](pb::RDocument& w) { w.document_status = 5; }},
        {"status -1", [](pb::RDocument& w) { w.document_status = -1; },
         [](const Document& d) { return d.status == DocumentStatus::Received; },
         [](pb::RDocument& w) { w.document_status = 5; }},
        {"status 10, which the wire's list does not name", [](pb::RDocument& w) { w.document_status = 10; },
         [](const Document& d) { return d.status == DocumentStatus::Deleting; },
         [](pb::RDocument& w) { w.document_status = 10; }},
        {"status 0", [](pb::RDocument& w) { w.document_status = 0; },
         [](const Document& d) { return d.status == DocumentStatus::Ready; },
         [](pb::RDocument& w) { w.document_status = 0; }},
        {"duplex 3", [](pb::RDocument& w) { w.document_details->duplex_type = 3; },
         [](const Document& d) { return d.document_details->duplex_type == DuplexType::Simplex; },
         [](pb::RDocument& w) { w.document_details->duplex_type = 0; }},
        {"duplex 1", [](pb::RDocument& w) { w.document_details->duplex_type = 1; },
         [](const Document& d) { return d.document_details->duplex_type == DuplexType::Long; },
         [](pb::RDocument& w) { w.document_details->duplex_type = 1; }},
        {"duplex -2", [](pb::RDocument& w) { w.document_details->duplex_type = -2; },
         [](const Document& d) { return d.document_details->duplex_type == DuplexType::Simplex; },
         [](pb::RDocument& w) { w.document_details->duplex_type = 0; }},
        {"job type 4", [](pb::RDocument& w) { w.document_details->job_type = 4; },
         [](const Document& d) { return !d.document_details->job_type.has_value(); },
         [](pb::RDocument& w) { w.document_details->job_type.reset(); }},
        {"job type -1", [](pb::RDocument& w) { w.document_details->job_type = -1; },
         [](const Document& d) { return !d.document_details->job_type.has_value(); },
         [](pb::RDocument& w) { w.document_details->job_type.reset(); }},
        {"job type 3", [](pb::RDocument& w) { w.document_details->job_type = 3; },
         [](const Document& d) { return d.document_details->job_type == JobType::Fax; },
         [](pb::RDocument& w) { w.document_details->job_type = 3; }},
        {"tag type 2", [](pb::RDocument& w) { w.document_details->tag_group->tags[1].tag_type = 2; },
         [](const Document& d) { return d.document_details->tag_group->tags[1].tag_type == TagType::Department; },
         [](pb::RDocument& w) { w.document_details->tag_group->tags[1].tag_type = 0; }},
        {"tag type -1 on a group tag", [](pb::RDocument& w) { w.document_details->tag_group->tags[0].tag_type = -1; },
         [](const Document& d) { return d.document_details->tag_group->tags[0].tag_type == TagType::Department; },
         [](pb::RDocument& w) { w.document_details->tag_group->tags[0].tag_type = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from a fresh record in each round, so a change made by one case cannot leak into
        // the next.
        pb::RDocument wire = full_wire_document();
        c.set(wire);
        const Document read = Document::from_wire(through_bytes(wire));
        EXPECT_TRUE(c.read_as(read));
        // The expectation is the full record with just the one field replaced. Status 11, for
        // instance, must come back as 5 with the rest untouched, so the comparison also guards the
        // other fields.
        pb::RDocument expected = full_wire_document();
        c.written_as(expected);
        EXPECT_TRUE(read.to_wire() == expected);
    }
}

TEST(DocumentConversion, IdentifierTexts) {
    struct Case {
        const char* wire_text;
        const char* written;
    };
    // Upper case, braces, the urn prefix and missing hyphens are accepted and come back in the one
    // canonical spelling. A text one digit short and one with a leading space are refused, so
    // input is neither padded nor trimmed.
    const Case cases[] = {
        {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", kDocumentId},
        {"{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", kDocumentId},
        {"urn:uuid:3f2504e0-4f89-11d3-9a0c-0305e82c3301", kDocumentId},
        {"3f2504e04f8911d39a0c0305e82c3301", kDocumentId},
        {"abc", kNil},
        {"", kNil},
        {"3f2504e0-4f89-11d3-9a0c-0305e82c330", kNil},
        {" 3f2504e0-4f89-11d3-9a0c-0305e82c3301", kNil},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire_text);
        pb::RDocument wire = full_wire_document();
        wire.document_id = c.wire_text;
        // The storage id gets the same text as the document id, since both must follow the same
        // reading rules.
        wire.storage_details->primary_storage_id = c.wire_text;
        const pb::RDocument written = Document::from_wire(wire).to_wire();
        EXPECT_EQ(written.document_id, c.written);
        // Has to stop the test on failure, because the next line dereferences the storage details.
        ASSERT_TRUE(written.storage_details.has_value()) << "storage details stay present with a nil id";
        EXPECT_EQ(written.storage_details->primary_storage_id, c.written);
    }
}

// The output port and collation of a document are read, but a document the service sends or caches never
// carries them, whatever the record holds.
TEST(DocumentConversion, OutputPortAndCollateAreReadButNeverWritten) {
    pb::RDocument wire = full_wire_document();
    wire.document_details->collate = true;
    wire.document_details->output_port_id = 7;
    wire.document_details->output_port_name = "Hall printer";

    const Document read = Document::from_wire(through_bytes(wire));
    // Comparing the optional with a plain value also fails when it is empty, so no separate check
    // for presence is needed.
    EXPECT_EQ(read.document_details->collate, true);
    EXPECT_EQ(read.document_details->output_port_id, OutputPortId(7));
    EXPECT_EQ(read.document_details->output_port_name, "Hall printer");

    const pb::RDocument written = through_bytes(read.to_wire());
    EXPECT_FALSE(written.document_details->collate.has_value());
    EXPECT_FALSE(written.document_details->output_port_id.has_value());
    EXPECT_FALSE(written.document_details->output_port_name.has_value());
    // The input was the full record plus the three fields, so once they are dropped the result
    // must equal the full record again.
    EXPECT_TRUE(written == full_wire_document()) << "every other field is written as read";
}

}  // namespace
}  // namespace domain
