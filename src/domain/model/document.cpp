/*
 * Converts tags, tag groups, storage details, print-job details and whole documents between their
 * wire records and the domain records. Document calls the conversions of its parts, which in turn
 * call those for tag groups and tags, so one call at the top handles the whole tree. Reading
 * replaces what it cannot interpret by a fallback, and writing emits the domain value, so a
 * document that is read and written again may differ from the bytes received.
 */
#include "domain/model/document.h"

#include "domain/model/lists.h"
#include "domain/model/wire_values.h"

namespace domain {

Tag Tag::from_wire(const pb::RTag& wire) {
    return Tag{
        .name = wire.tag_name,
        .tag_type = enum_or(wire.tag_type, TagType::Department),
        .group_id = wire.group_id,
        .id = wire.id,
    };
}

pb::RTag Tag::to_wire() const {
    pb::RTag wire;
    wire.id = id;
    wire.group_id = group_id;
    wire.tag_name = name;
    wire.tag_type = enum_to_wire(tag_type);
    return wire;
}

TagGroup TagGroup::from_wire(const pb::RTagGroup& wire) {
    // The tags pass through one by one in wire order, and duplicates are kept.
    return TagGroup{
        .name = wire.group_name,
        .tags = map_list(wire.tags, &Tag::from_wire),
        .id = wire.id,
    };
}

pb::RTagGroup TagGroup::to_wire() const {
    pb::RTagGroup wire;
    wire.id = id;
    wire.group_name = name;
    wire.tags = map_list(tags, &Tag::to_wire);
    return wire;
}

StorageDetails StorageDetails::from_wire(const pb::RStorageDetails& wire) {
    // An unreadable id is not remembered: it reads as the nil UUID, and to_wire then writes the
    // nil text in place of what was received.
    return StorageDetails{.primary_storage_id = uuid_or_nil(wire.primary_storage_id)};
}

pb::RStorageDetails StorageDetails::to_wire() const {
    pb::RStorageDetails wire;
    wire.primary_storage_id = uuid_to_wire(primary_storage_id);
    return wire;
}

DocumentDetails DocumentDetails::from_wire(const pb::RDocumentDetails& wire) {
    // The job type ends up empty in two ways: when the wire leaves it out, and when its number is
    // out of range, such as 4. The record does not tell the two apart.
    return DocumentDetails{
        .provider_id = ProviderId(wire.provider_id),
        .user_name = wire.user_name,
        .total_pages = wire.total_pages,
        .color_pages = wire.color_pages,
        .duplex_type = enum_or(wire.duplex_type, DuplexType::Simplex),
        .paper_size = wire.paper_size,
        .copies = wire.copies,
        .grayscale = wire.is_grayscale,
        .metadata = wire.metadata,
        .date_time = UnixDateTime{wire.date_time},
        .job_type = wire.job_type ? enum_opt<JobType>(*wire.job_type) : std::nullopt,
        .tag_group = map_optional(wire.tag_group, &TagGroup::from_wire),
        .collate = wire.collate,
        .output_port_id = map_optional(wire.output_port_id, [](std::int32_t id) { return OutputPortId(id); }),
        .output_port_name = wire.output_port_name,
    };
}

pb::RDocumentDetails DocumentDetails::to_wire() const {
    pb::RDocumentDetails wire;
    wire.provider_id = provider_id.value;
    wire.user_name = user_name;
    wire.total_pages = total_pages;
    wire.color_pages = color_pages;
    wire.duplex_type = enum_to_wire(duplex_type);
    wire.paper_size = paper_size;
    wire.copies = copies;
    wire.is_grayscale = grayscale;
    wire.metadata = metadata;
    wire.date_time = date_time.millis;
    // Written only when set. Print has the number 0, so writing a default here would turn a
    // document without a job type into a print job.
    if (job_type) wire.job_type = enum_to_wire(*job_type);
    wire.tag_group = map_optional(tag_group, &TagGroup::to_wire);
    // collate, output_port_id and output_port_name stay absent: no document the service sends or caches
    // carries them.
    return wire;
}

Document Document::from_wire(const pb::RDocument& wire) {
    // An unknown status such as 11 becomes Received, not the Ready that a default-constructed
    // Document starts with; it is then written back as 5.
    return Document{
        .uuid = uuid_or_nil(wire.document_id),
        .document_name = wire.document_name,
        .document_type = enum_or(wire.document_type, DocumentType::Unknown),
        .storage_details = map_optional(wire.storage_details, &StorageDetails::from_wire),
        .document_details = map_optional(wire.document_details, &DocumentDetails::from_wire),
        .input_port_name = wire.input_port_name,
        .status = enum_or(wire.document_status, DocumentStatus::Received),
        .conversion_try_count = wire.conversion_try_count,
        .created_date = UnixDateTime{wire.created_date},
        .input_port_node_id = map_optional(wire.input_port_node_id, [](std::int64_t id) { return NodeId(id); }),
    };
}

pb::RDocument Document::to_wire() const {
    pb::RDocument wire;
    wire.document_id = uuid_to_wire(uuid);
    wire.document_name = document_name;
    wire.document_type = enum_to_wire(document_type);
    wire.storage_details = map_optional(storage_details, &StorageDetails::to_wire);
    wire.document_details = map_optional(document_details, &DocumentDetails::to_wire);
    wire.document_status = enum_to_wire(status);
    wire.input_port_name = input_port_name;
    wire.created_date = created_date.millis;
    wire.conversion_try_count = conversion_try_count;
    // The test is for presence, not for a value other than zero, so node id 0 is still written.
    if (input_port_node_id) wire.input_port_node_id = input_port_node_id->value;
    return wire;
}

}  // namespace domain
