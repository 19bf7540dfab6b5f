// A fixed regular expression of the PJL readers (PCRE2 with UTF and Unicode properties, so that \s is
// Unicode white space), compiled once and then shared read-only by every thread.
//
//     static const pjl::Pattern set(R"(@PJL\s+SET\s+([^\s=]+)\s*=\s*"?([^"\r\n]*)"?\r?)");
//     if (auto m = set.search(line)) use(m->group(1), m->group(2));
//
// A search finds the first match anywhere in the text (unanchored, case-sensitive). A pattern that does
// not compile is a programming error and ends the process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pjl {

class Pattern {
public:
    explicit Pattern(std::string_view pattern);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    class Match {
    public:
        // The text of a group; empty for a group that took no part in the match.
        std::string_view group(std::size_t index) const {
            return index < groups_.size() ? groups_[index] : std::string_view();
        }

    private:
        friend class Pattern;
        std::vector<std::string_view> groups_;
    };

    std::optional<Match> search(std::string_view text) const;

private:
    void* code_;  // pcre2_code_8, kept out of the header
};

}  // namespace pjl
