// Documents: one print job as the service and the print server know it (identity, name and format, where
// it is stored, who printed it with which settings, its processing state), and the tag groups attached to
// it. Every record that moves a document across the wire uses these conversions.
//
// Reading never fails: a document id or storage id that is no UUID reads as the nil UUID, a type outside
// 1 to 10 as Unknown, a status outside 0 to 10 as Received, a duplex mode other than 1 and 2 as Simplex, a
// tag type other than 1 as Department, and a job type outside 0 to 3 as no job type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "com/kls/trqng/domain/documents.wire.h"
#include "commons/uuid.h"
#include "domain/model/ids.h"
#include "domain/model/time.h"

namespace domain {

enum class DocumentStatus : std::uint8_t {
    Ready = 0,
    Printed = 1,
    Deleted = 2,
    Expired = 3,
    Failed = 4,
    Received = 5,
    AwaitingConversion = 6,
    Converting = 7,
    ConversionFailed = 8,
    Stored = 9,
    Deleting = 10,
};
BOOST_DESCRIBE_ENUM(DocumentStatus, Ready, Printed, Deleted, Expired, Failed, Received, AwaitingConversion, Converting,
                    ConversionFailed, Stored, Deleting)

// The format of the stored data. The wire's Zip (11) has no member here and reads as Unknown.
enum class DocumentType : std::uint8_t {
    Unknown = 0,
    Pdf = 1,
    Postscript = 2,
    Pcl6 = 3,
    Html = 4,
    Document = 5,
    Sheet = 6,
    Slide = 7,
    Text = 8,
    Xps = 9,
    Image = 10,
};
BOOST_DESCRIBE_ENUM(DocumentType, Unknown, Pdf, Postscript, Pcl6, Html, Document, Sheet, Slide, Text, Xps, Image)

enum class JobType : std::uint8_t { Print = 0, Copy = 1, Scan = 2, Fax = 3 };
BOOST_DESCRIBE_ENUM(JobType, Print, Copy, Scan, Fax)

// Long-edge and short-edge binding.
enum class DuplexType : std::uint8_t { Simplex = 0, Long = 1, Short = 2 };
BOOST_DESCRIBE_ENUM(DuplexType, Simplex, Long, Short)

enum class TagType : std::uint8_t { Department = 0, Group = 1 };
BOOST_DESCRIBE_ENUM(TagType, Department, Group)

struct Tag {
    std::string name;
    TagType tag_type = TagType::Department;
    std::int32_t group_id = 0;  // the id of its group
    std::int32_t id = 0;

    static Tag from_wire(const pb::RTag& wire);
    pb::RTag to_wire() const;

    friend bool operator==(const Tag&, const Tag&) = default;
};
BOOST_DESCRIBE_STRUCT(Tag, (), (name, tag_type, group_id, id))

struct TagGroup {
    std::string name;
    std::vector<Tag> tags;  // in wire order
    std::int32_t id = 0;

    static TagGroup from_wire(const pb::RTagGroup& wire);
    pb::RTagGroup to_wire() const;

    friend bool operator==(const TagGroup&, const TagGroup&) = default;
};
BOOST_DESCRIBE_STRUCT(TagGroup, (), (name, tags, id))

struct StorageDetails {
    commons::Uuid primary_storage_id;

    static StorageDetails from_wire(const pb::RStorageDetails& wire);
    pb::RStorageDetails to_wire() const;

    friend bool operator==(const StorageDetails&, const StorageDetails&) = default;
};
BOOST_DESCRIBE_STRUCT(StorageDetails, (), (primary_storage_id))

// The print-job attributes of a document.
struct DocumentDetails {
    ProviderId provider_id;
    std::string user_name;
    std::int32_t total_pages = 0;
    std::int32_t color_pages = 0;
    DuplexType duplex_type = DuplexType::Simplex;
    std::string paper_size;
    std::int32_t copies = 0;
    bool grayscale = false;
    std::string metadata;  // the document attribute map (domain/json/attribute_map.h)
    UnixDateTime date_time;
    std::optional<JobType> job_type;
    std::optional<TagGroup> tag_group;
    // Read from the wire but never written back: a document the service sends or caches carries none of
    // the three.
    std::optional<bool> collate;
    std::optional<OutputPortId> output_port_id;
    std::optional<std::string> output_port_name;

    static DocumentDetails from_wire(const pb::RDocumentDetails& wire);
    pb::RDocumentDetails to_wire() const;

    friend bool operator==(const DocumentDetails&, const DocumentDetails&) = default;
};
BOOST_DESCRIBE_STRUCT(DocumentDetails, (),
                      (provider_id, user_name, total_pages, color_pages, duplex_type, paper_size, copies, grayscale,
                       metadata, date_time, job_type, tag_group, collate, output_port_id, output_port_name))

struct Document {
    commons::Uuid uuid;  // the document id; nil when the wire's text was no UUID
    std::string document_name;
    DocumentType document_type = DocumentType::Unknown;
    std::optional<StorageDetails> storage_details;
    std::optional<DocumentDetails> document_details;
    std::string input_port_name;  // the queue that received it
    DocumentStatus status = DocumentStatus::Ready;
    std::optional<std::int32_t> conversion_try_count;
    UnixDateTime created_date;
    std::optional<NodeId> input_port_node_id;

    static Document from_wire(const pb::RDocument& wire);
    pb::RDocument to_wire() const;

    friend bool operator==(const Document&, const Document&) = default;
};
BOOST_DESCRIBE_STRUCT(Document, (),
                      (uuid, document_name, document_type, storage_details, document_details, input_port_name, status,
                       conversion_try_count, created_date, input_port_node_id))

}  // namespace domain
