// protoc-gen-wire: the protoc plugin that turns .proto files into plain C++ records with the exact
// codec of module wire. For each file x.proto it writes x.wire.h (records and declarations),
// x.wire.cpp (codec functions and metadata) and x.wire.records.cpp (the records' own members).
//
//     protoc --plugin=protoc-gen-wire=<this program> --wire_out=<dir> -I <root> -I <src> x.proto
#include <algorithm>
#include <memory>
#include <string>

#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/compiler/plugin.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include "emit.h"
#include "model.h"

namespace {

namespace pb = google::protobuf;

bool write_file(pb::compiler::GeneratorContext* context, const std::string& name, const std::string& text) {
    std::unique_ptr<pb::io::ZeroCopyOutputStream> stream(context->Open(name));
    std::size_t done = 0;
    while (done < text.size()) {
        void* buffer;
        int size;
        if (!stream->Next(&buffer, &size)) return false;
        const std::size_t n = std::min(text.size() - done, static_cast<std::size_t>(size));
        std::copy_n(text.data() + done, n, static_cast<char*>(buffer));
        done += n;
        if (n < static_cast<std::size_t>(size)) stream->BackUp(size - static_cast<int>(n));
    }
    return true;
}

class WireGenerator : public pb::compiler::CodeGenerator {
public:
    bool Generate(const pb::FileDescriptor* file, const std::string& parameter, pb::compiler::GeneratorContext* context,
                  std::string* error) const override {
        if (!parameter.empty()) {
            *error = "protoc-gen-wire takes no parameters (got \"" + parameter + "\")";
            return false;
        }
        wiregen::FileModel model;
        if (!wiregen::build_model(file, model, *error)) return false;
        if (!write_file(context, model.header_name, wiregen::emit_header(model)) ||
            !write_file(context, model.source_name, wiregen::emit_source(model)) ||
            !write_file(context, model.records_name, wiregen::emit_records_source(model))) {
            *error = "cannot write the generated files of " + file->name();
            return false;
        }
        return true;
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    WireGenerator generator;
    return pb::compiler::PluginMain(argc, argv, &generator);
}
