/*
 * Wraps PCRE2: the constructor compiles a pattern once, and each search matches against it and
 * returns the groups as views into the searched text. That text must therefore outlive the Match.
 */
#include "pjl/pattern.h"

// pcre2.h needs this defined before it is included; 8 maps the generic names to the byte-string
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace pjl {

Pattern::Pattern(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // With PCRE2_MATCH_INVALID_UTF, bad bytes in a searched text simply match nothing instead of
    // making the search fail.
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (code_ == nullptr) {
        std::fprintf(stderr, "fatal: invalid built-in pattern %.*s\n", static_cast<int>(pattern.size()),
                     pattern.data());
        std::abort();
    }
}

Pattern::~Pattern() {
    pcre2_code_free(static_cast<pcre2_code*>(code_));
}

std::optional<Pattern::Match> Pattern::search(std::string_view text) const {
    auto* code = static_cast<pcre2_code*>(code_);
    // Match data is written during a search, so each call has its own and threads can share the
    // compiled code.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code, nullptr), pcre2_match_data_free);
    if (!data) return std::nullopt;
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(), nullptr);
    // A positive rc is the highest matched group plus one. For "@PJL SET A=1" the SET pattern
    // gives 3, with group 1 at offsets 9 to 10 and group 2 at 11 to 12.
    if (rc <= 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    Match match;
    for (int i = 0; i < rc; ++i) {
        const PCRE2_SIZE begin = ovector[2 * i];
        const PCRE2_SIZE end = ovector[2 * i + 1];
        match.groups_.push_back(begin == PCRE2_UNSET ? std::string_view() : text.substr(begin, end - begin));
    }
    return match;
}

}  // namespace pjl
