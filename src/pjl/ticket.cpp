/*
 * Checks the UEL, then walks the header line by line, matches each decoded line against one
 * regular expression and stores its name and value groups in a map.
 */
#include "pjl/ticket.h"

#include "commons/utf8.h"
#include "pjl/pattern.h"
#include "pjl/reader.h"

namespace pjl {
namespace {

const Pattern& ticket_pattern() {
    // Compiled once, on first use. The value group stops at a quote or line end: SET A="x y"
    // yields x y.
    static const Pattern pattern(R"re(@PJL\s+(SET|DEFAULT)\s+([^\s=]+)\s*=\s*"?([^"\r\n]*)"?\r?)re");
    return pattern;
}

}  // namespace

commons::Result<Ticket, std::error_code> read_ticket(const std::filesystem::path& path) {
    VORTA_TRY_ASSIGN(FileReader reader, FileReader::open(path));
    VORTA_TRY_ASSIGN(std::string head, reader.read_exact(kUel.size()));
    Ticket ticket;
    if (head != kUel) return ticket;
    std::string line;
    while (true) {
        VORTA_TRY_ASSIGN(bool more, reader.read_line(line, kMaxHeaderLine));
        // These tests see the raw bytes, before decoding.
        if (!more || !is_pjl_line(line) || line.starts_with("@PJL ENTER LANGUAGE")) break;
        const std::string text = commons::utf8::to_text_lossy(line);
        if (auto match = ticket_pattern().search(text))
            ticket.insert_or_assign(std::string(match->group(2)), std::string(match->group(3)));
    }
    return ticket;
}

}  // namespace pjl
