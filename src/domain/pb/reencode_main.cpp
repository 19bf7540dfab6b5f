// Test helper: decodes each message it is given with our codec and writes back our own encoding of
// it, so that a test can hold the codec against an independent encoder of the same schema.
//
// Input on stdin, repeated until it ends: the message name (2-byte big-endian length, then the
// name, e.g. "RServerHello"), then its encoding (4-byte big-endian length, then the bytes). Output
// for each: a status byte, then a 4-byte big-endian length and the re-encoding (status 0) or the
// decode error's text (status 1). With --list it prints the names of the messages it knows instead.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "com/kls/trqng/domain/remoting.wire.h"
#include "wire/codec.h"

namespace {

// Every message of the package is reachable from the channel envelope.
void collect(const wire::MessageInfo& info, std::map<std::string, const wire::MessageInfo*>& out) {
    if (!out.emplace(info.name, &info).second) return;
    auto visit = [&](std::span<const wire::FieldInfo> fields) {
        for (const auto& f : fields)
            if (f.message != nullptr) collect(f.message(), out);
    };
    visit(info.fields);
    for (const auto& o : info.oneofs)
        visit(o.members);
}

std::vector<std::uint8_t> read_all(std::FILE* in) {
    std::vector<std::uint8_t> data;
    std::uint8_t buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        data.insert(data.end(), buffer, buffer + n);
    return data;
}

class Input {
public:
    explicit Input(std::span<const std::uint8_t> data) : data_(data) {}
    bool done() const { return pos_ == data_.size(); }
    bool take(std::size_t width, std::span<const std::uint8_t>& out) {
        if (data_.size() - pos_ < width) return false;
        std::size_t n = 0;
        for (std::size_t i = 0; i < width; ++i)
            n = n << 8 | data_[pos_ + i];
        pos_ += width;
        if (data_.size() - pos_ < n) return false;
        out = data_.subspan(pos_, n);
        pos_ += n;
        return true;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

void put(std::vector<std::uint8_t>& out, std::uint8_t status, std::span<const std::uint8_t> body) {
    out.push_back(status);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(body.size() >> shift));
    out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, const wire::MessageInfo*> messages;
    collect(wire::message_info<domain::pb::REnvelope>(), messages);
    if (argc == 2 && std::string_view(argv[1]) == "--list") {
        for (const auto& [name, info] : messages)
            std::printf("%s\n", name.c_str());
        return 0;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--list] < messages\n", argv[0]);
        return 2;
    }

    const auto data = read_all(stdin);
    Input in(data);
    std::vector<std::uint8_t> out;
    while (!in.done()) {
        std::span<const std::uint8_t> name, bytes;
        if (!in.take(2, name) || !in.take(4, bytes)) {
            std::fprintf(stderr, "truncated input\n");
            return 2;
        }
        const auto it = messages.find(std::string(name.begin(), name.end()));
        if (it == messages.end()) {
            std::fprintf(stderr, "unknown message %.*s\n", static_cast<int>(name.size()),
                         reinterpret_cast<const char*>(name.data()));
            return 2;
        }
        const wire::MessageInfo& info = *it->second;
        std::unique_ptr<void, void (*)(void*) noexcept> record(info.create(), info.destroy);
        if (auto merged = wire::merge(info, bytes, record.get()); !merged) {
            const std::string text = merged.error().to_string();
            put(out, 1, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        } else {
            put(out, 0, wire::encode_to_vector(info, record.get()));
        }
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
