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

enum class Line { End, Read, NoText, TooLong };

// The next line with its line feed (or up to the end of the file), whole when it is at most
// kMaxHeaderLine bytes long. Any line must be UTF-8 throughout (NoText otherwise); a longer one is
// checked to its end as it streams by and `line` keeps its first kMaxHeaderLine bytes (TooLong), which
// tell a header line, refused whole rather than judged by its start, from the job's data.
commons::Result<Line, std::error_code> read_header_line(FileReader& reader, std::string& line) {
    line.clear();
    std::string pending;  // of a longer line: what is still to be checked, at most a character's start
    bool too_long = false;
    while (true) {
        VORTA_TRY_ASSIGN(std::string_view piece, reader.line_piece());
        if (piece.empty()) break;
        const bool ends = piece.back() == '\n';
        if (!too_long && piece.size() <= kMaxHeaderLine - line.size()) {
            line.append(piece);
            if (ends) break;
            continue;
        }
        if (!too_long) {
            too_long = true;
            pending = line;
            line.append(piece.substr(0, kMaxHeaderLine - line.size()));
        }
        pending.append(piece);
        const auto error = commons::utf8::first_error(pending);
        if (error && !error->truncated) return Line::NoText;
        pending.erase(0, error ? error->offset : pending.size());
        if (ends) break;
    }
    if (!pending.empty()) return Line::NoText;
    if (too_long) return Line::TooLong;
    if (line.empty()) return Line::End;
    return commons::utf8::is_valid(line) ? Line::Read : Line::NoText;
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
        // Each line is read whole and must be UTF-8 before anything else is judged: the line behind a
        // header without ENTER LANGUAGE is the job's data, and data that is no text gives no header.
        auto read = read_header_line(*reader, line);
        if (!read || *read == Line::NoText) return {};
        if (*read == Line::End || !is_pjl_line(line)) break;
        if (*read == Line::TooLong) return {};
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
