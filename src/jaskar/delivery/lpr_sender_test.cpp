/*
 * Checks the parts of the LPR sender that need no connection: the values of a job, the control
 * file built from them and the job numbers. The first test passes URLs, names and paths through
 * lpr_job and compares the four resulting strings; the second checks the exact bytes of the
 * control file. The last one draws from counters that live as long as the process, so it compares
 * numbers with one another and never with a fixed start.
 */
#include "jaskar/delivery/lpr_sender.h"

#include <set>

#include <gtest/gtest.h>

#include "jaskar/delivery/test_support.h"

namespace jaskar {
namespace {

using detail::LprJob;

// Host and login name are parameters of lpr_job, so the defaults here keep the results independent
// of the machine that runs the test.
LprJob job_for(const char* url, std::optional<std::string> job_name, std::optional<std::string> user_name,
               const char* document = "/tmp/report.pdf", const char* host = "mac", const char* login = "root") {
    DeliveryTarget target = testing::target_for(url);
    target.job_name = std::move(job_name);
    target.user_name = std::move(user_name);
    return detail::lpr_job(target, document, host, login);
}

TEST(LprSender, WorksOutQueueUserTitleAndHost) {
    // Longer than the title limit of 131 bytes, but ASCII throughout, so its cut can fall between
    // any two letters.
    const std::string ascii140(140, 't');
    // Two bytes in UTF-8. After 30 letters it covers bytes 31 and 32, so a host cut at 31 bytes
    // has to stop at 30 to keep the character whole.
    const std::string e_acute = "\xC3\xA9";
    const struct {
        const char* name;
        // Worked out while the table is built, before the loop below checks anything. In the row
        // with control characters, 12 bytes of the title's start survive the cleaning, which
        // leaves room for 119 of the 130 letters "x".
        LprJob job;
        // Given in the order queue, user, title, host. All four are strings, so swapped values
        // would still compile.
        LprJob expected;
    } cases[] = {
        {"the target's names", job_for("lpr://h/q", "t", "bob"), {"q", "bob", "t", "mac"}},
        {"the URL's user when the target has none", job_for("lpr://alice@h/q", "t", {}), {"q", "alice", "t", "mac"}},
        {"the target's user before the URL's", job_for("lpr://alice@h/q", "t", "bob"), {"q", "bob", "t", "mac"}},
        {"a percent-encoded URL user", job_for("lpr://j%20doe@h/q", "t", {}), {"q", "j doe", "t", "mac"}},
        {"an empty URL user: the login name", job_for("lpr://@h/q", "t", {}), {"q", "root", "t", "mac"}},
        {"a URL user that is not UTF-8: the login name", job_for("lpr://%FF@h/q", "t", {}), {"q", "root", "t", "mac"}},
        {"the file name as title", job_for("lpr://h/q", {}, "u"), {"q", "u", "report.pdf", "mac"}},
        {"no file name", job_for("lpr://h/q", {}, "u", "/"), {"q", "u", "unnamed_job", "mac"}},
        {"a file name that is not UTF-8", job_for("lpr://h/q", {}, "u", "/tmp/\xFF.ps"),
         {"q", "u", "unnamed_job", "mac"}},
        {"the empty queue", job_for("lpr://h/", "t", "u"), {"lp", "u", "t", "mac"}},
        {"no path", job_for("lpr://h", "t", "u"), {"lp", "u", "t", "mac"}},
        {"slashes around a percent-encoded queue", job_for("lpr://h//q%20a/", "t", "u"), {"q a", "u", "t", "mac"}},
        {"a queue that is not UTF-8", job_for("lpr://h/%FF", "t", "u"), {"lp", "u", "t", "mac"}},
        {"a title of 140 bytes: its first 131", job_for("lpr://h/q", ascii140, "u"),
         {"q", "u", std::string(131, 't'), "mac"}},
        {"user, queue and host of 40 bytes: their first 31",
         job_for(("lpr://h/" + std::string(40, 'q')).c_str(), "t", std::string(40, 'u'), "/x",
                 std::string(40, 'h').c_str()),
         {std::string(31, 'q'), std::string(31, 'u'), "t", std::string(31, 'h')}},
        {"a cut inside a character of the host keeps the character out",
         job_for("lpr://h/q", "t", "u", "/x", (std::string(30, 'h') + e_acute).c_str()),
         {"q", "u", "t", std::string(30, 'h')}},
        {"a non-ASCII title beyond the cut is cut away", job_for("lpr://h/q", std::string(131, 't') + e_acute, "u"),
         {"q", "u", std::string(131, 't'), "mac"}},
        {"control characters removed before the cut",
         job_for("lpr://h/q%0Ar", std::string("a\nldfA001evil\n") + std::string(130, 'x'), "b\r\x7F" "ob", "/x",
                 "m\tac"),
         {"qr", "bob", "aldfA001evil" + std::string(119, 'x'), "mac"}},
        {"a host that is not UTF-8", job_for("lpr://h/q", "t", "u", "/x", "\xFF"), {"q", "u", "t", "localhost"}},
        {"an empty host", job_for("lpr://h/q", "t", "u", "/x", ""), {"q", "u", "t", "localhost"}},
        {"a host with spaces", job_for("lpr://h/q", "t", "u", "/x", "my mac"), {"q", "u", "t", "mymac"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Field by field, so a failure names the value that differs.
        EXPECT_EQ(c.job.queue, c.expected.queue);
        EXPECT_EQ(c.job.user, c.expected.user);
        EXPECT_EQ(c.job.title, c.expected.title);
        EXPECT_EQ(c.job.host, c.expected.host);
    }
}

TEST(LprSender, ControlFileHasTheFourLines) {
    const LprJob job{"q", "bob", "t", "mac"};
    EXPECT_EQ(detail::lpr_control_file(job, 7), "Hmac\nPbob\nNt\nldfA007mac\n");
    // The lines take 5, 5, 3 and 11 bytes with their newlines, 24 in all; this is the size the
    // control file's subcommand announces.
    EXPECT_EQ(detail::lpr_control_file(job, 7).size(), 24u);
    EXPECT_EQ(detail::lpr_control_file(job, 999), "Hmac\nPbob\nNt\nldfA999mac\n");
}

// No other test may draw from these keys at the same time, as the steps between numbers are
// checked exactly.
TEST(LprSender, JobNumbersGoThroughAllThousandBeforeOneRepeats) {
    std::set<unsigned> seen;
    unsigned previous = detail::next_lpr_job_number("h:515/q");
    seen.insert(previous);
    // Starts at 1 because the first number is already drawn; 999 more complete the cycle.
    for (int i = 1; i < 1000; ++i) {
        const unsigned n = detail::next_lpr_job_number("h:515/q");
        EXPECT_LT(n, 1000u);
        EXPECT_EQ(n, (previous + 1) % 1000);
        seen.insert(n);
        previous = n;
    }
    // A set drops duplicates, so a size of 1000 means that no number came twice.
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_EQ(detail::next_lpr_job_number("h:515/q"), (previous + 1) % 1000) << "then the cycle starts again";

    // Another queue counts on its own.
    const unsigned other = detail::next_lpr_job_number("h:515/other");
    EXPECT_EQ(detail::next_lpr_job_number("h:515/other"), (other + 1) % 1000);
    // Two past previous, not one: the check after the loop drew the number in between, and the two
    // draws for the other queue did not move this counter.
    EXPECT_EQ(detail::next_lpr_job_number("h:515/q"), (previous + 2) % 1000);
}

}  // namespace
}  // namespace jaskar
