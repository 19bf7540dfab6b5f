#include "pjl/header.h"

#include "commons/utf8.h"
#include "pjl/pattern.h"
#include "pjl/reader.h"
#include "wire/debug_text.h"

namespace pjl {
namespace {

const Pattern& set_pattern() {
    static const Pattern pattern(R"re(@PJL\s+SET\s+([^\s=]+)\s*=\s*"?([^"\r\n]*)"?\r?)re");
    return pattern;
}

const Pattern& enter_language_pattern() {
    static const Pattern pattern(R"re(@PJL ENTER LANGUAGE\s*=\s*([^@\s]+))re");
    return pattern;
}

std::string sniffed_language(std::string_view head) {
    if (head == "%!PS-Adob") return "POSTSCRIPT";
    if (head.substr(0, 5) == "%PDF-") return "PDF";
    return {};
}

}  // namespace

PjlInfo parse_pjl_header(const std::filesystem::path& path) {
    return parse_pjl_header(FileReader::open(path));
}

PjlInfo parse_pjl_header(commons::Result<FileReader, std::error_code> reader) {
    if (!reader) return {};
    auto head = reader->read_exact(kUel.size());
    if (!head) return {};
    PjlInfo info;
    if (*head != kUel) {
        info.language = sniffed_language(*head);
        return info;
    }
    std::string line;
    while (true) {
        auto more = reader->read_line(line, kMaxHeaderLine);
        if (!more) return {};
        if (!*more || !is_pjl_line(line)) break;
        if (!commons::utf8::is_valid(line)) return {};
        if (auto set = set_pattern().search(line)) {
            info.vars.insert_or_assign(std::string(set->group(1)), std::string(set->group(2)));
        } else if (auto enter = enter_language_pattern().search(line)) {
            info.language = std::string(enter->group(1));
            break;
        }
    }
    return info;
}

std::string debug_string(const PjlInfo& info) {
    std::string out;
    wire::debug::StringSink sink(out);
    wire::debug::Formatter f(sink);
    auto s = f.debug_struct("PjlInfo");
    auto vars = s.field("vars").debug_map();
    for (const auto& [name, value] : info.vars) {
        vars.key().str(name);
        vars.value().str(value);
    }
    vars.finish();
    auto& stripped = s.field("stripped");
    if (info.stripped) {
        auto some = stripped.debug_tuple("Some");
        some.entry().str(info.stripped->string());
        some.finish();
    } else {
        stripped.none();
    }
    s.field("language").str(info.language);
    s.finish();
    return out;
}

}  // namespace pjl
