// What the generator knows about one .proto file once it has been checked: the C++ names of every
// message, field, union and value list, the optional fields held through a box, and the order in
// which the records must be defined.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

namespace wiregen {

namespace pb = google::protobuf;

enum class Kind { Int32, Int64, Bool, String, Bytes, Message };
enum class Label { Required, Optional, Repeated, Map, Member };
enum class Mask { None, Always, When, JsonSecrets };

struct FieldModel {
    const pb::FieldDescriptor* d = nullptr;
    std::string member;        // C++ member name (a keyword gets a trailing "_")
    std::string display_name;  // shown in error contexts and debug texts
    Label label = Label::Required;
    Kind kind = Kind::Int32;                  // for a map: of its values
    Kind key_kind = Kind::Int32;              // for a map: of its keys
    const pb::Descriptor* message = nullptr;  // message type (for a map: of its values)
    const pb::EnumDescriptor* values = nullptr;
    bool boxed = false;           // optional message held through wire::Box (see order_records)
    std::string default_literal;  // C++ initializer of a required scalar or string, empty for {}
    Mask mask = Mask::None;
    int mask_when_tag = 0;                       // Mask::When: the deciding int32 field
    std::vector<std::int32_t> mask_when_values;  // ascending, distinct
    // Union members only:
    int oneof = -1;        // index into MessageModel::oneofs
    std::string variant;   // "PrintOutput"
    std::string accessor;  // "print_output"
};

struct OneofModel {
    const pb::OneofDescriptor* d = nullptr;
    std::string class_name;    // "IntentType"
    std::string member;        // "intent_type"
    std::vector<int> members;  // indices into MessageModel::fields, ascending tags
};

struct EnumModel {
    const pb::EnumDescriptor* d = nullptr;
    std::string cpp_name;                  // qualified: "::ns::Color" or "::ns::RFoo::Color"
    std::string table_name;                // name of its value table in the generated source
    std::vector<std::string> enumerators;  // C++ names of the values, in declaration order
};

struct MessageModel {
    const pb::Descriptor* d = nullptr;
    std::string cpp_name;            // qualified: "::ns::RFoo"
    std::vector<FieldModel> fields;  // declaration order, union members included
    std::vector<OneofModel> oneofs;
    std::vector<EnumModel> enums;  // nested value lists
};

struct FileModel {
    const pb::FileDescriptor* d = nullptr;
    std::string cpp_namespace;           // "a::b"
    std::string header_name;             // "dir/name.wire.h"
    std::string source_name;             // "dir/name.wire.cpp": codec and metadata
    std::string records_name;            // "dir/name.wire.records.cpp": the records' members
    std::vector<std::string> imports;    // headers of imported schema files
    std::vector<EnumModel> enums;        // file-level value lists
    std::vector<MessageModel> messages;  // in definition order: embedded types first
};

// Builds and checks the model of a file; on a schema the generator cannot serve, returns false with
// a message naming the element at fault.
bool build_model(const pb::FileDescriptor* file, FileModel& model, std::string& error);

// Helpers shared with the emitters.
std::string cpp_namespace_of(const pb::FileDescriptor* file);
std::string qualified_name(const pb::Descriptor* message);
std::string qualified_name(const pb::EnumDescriptor* values);
std::string wire_file_name(const std::string& proto_name, const std::string& extension);
// A C++ literal of the number, also for the most negative value (which has no literal of its own).
std::string int_literal(std::int64_t v, bool is64);

}  // namespace wiregen
