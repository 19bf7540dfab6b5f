/*
 * Checks URL parsing, its printed forms and percent decoding against tables of literal cases.
 * Accepted texts go through parse and then the accessors, text() and masked(), and the printed
 * text is parsed again to show that nothing was lost. Refused texts are held to the exact wording
 * of the error, so rewording a message in the parser means changing the table here too.
 */
#include "jaskar/delivery/url.h"

#include <gtest/gtest.h>

namespace jaskar {
namespace {

struct Parsed {
    const char* text;
    std::string scheme;
    std::optional<std::string> user;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
    std::optional<std::string> query;
    std::string again;   // text()
    std::string masked;  // masked()
};

TEST(Url, KeepsThePartsAsWritten) {
    const Parsed cases[] = {
        {"LPD://printer/queue", "lpd", {}, "printer", {}, "/queue", {}, "lpd://printer/queue", "lpd://printer/queue"},
        {"lpr://alice@printer:515//q%20a/", "lpr", "alice", "printer", 515, "//q%20a/", {},
         "lpr://alice@printer:515//q%20a/", "lpr://***@printer:515//q%20a/"},
        {"ipps://bob:s3cret@[fe80::1]:8443/ipp/print?x=1#frag", "ipps", "bob", "[fe80::1]", 8443, "/ipp/print", "x=1",
         "ipps://bob:s3cret@[fe80::1]:8443/ipp/print?x=1", "ipps://***@[fe80::1]:8443/ipp/print?x=1"},
        {"socket://10.0.0.7", "socket", {}, "10.0.0.7", {}, "", {}, "socket://10.0.0.7", "socket://10.0.0.7"},
        {"socket://h:", "socket", {}, "h", {}, "", {}, "socket://h", "socket://h"},
        {"file:///Users/x/out.prn", "file", {}, "", {}, "/Users/x/out.prn", {}, "file:///Users/x/out.prn",
         "file:///Users/x/out.prn"},
        {"file:/tmp/out", "file", {}, "", {}, "/tmp/out", {}, "file:/tmp/out", "file:/tmp/out"},
        {"lpr://@h/q", "lpr", "", "h", {}, "/q", {}, "lpr://@h/q", "lpr://***@h/q"},
        {"http://h:65535", "http", {}, "h", 65535, "", {}, "http://h:65535", "http://h:65535"},
        {"printer:9100", "printer", {}, "", {}, "9100", {}, "printer:9100", "printer:9100"},
        {"x-vendor+raw.1:opaque", "x-vendor+raw.1", {}, "", {}, "opaque", {}, "x-vendor+raw.1:opaque",
         "x-vendor+raw.1:opaque"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = Url::parse(c.text);
        // The ASSERT leaves the whole test on a refusal, so the accessors below do not run on an
        // error; the remaining cases are then skipped.
        ASSERT_TRUE(url) << url.error();
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->user(), c.user);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->text(), c.again);
        EXPECT_EQ(url->masked(), c.masked);
        // Equality also compares the password, which has no accessor of its own.
        EXPECT_EQ(Url::parse(url->text()).value(), *url) << "the text parses to the same URL";
    }
    EXPECT_EQ(Url::parse("ipp://[::1]:631/").value().connect_host(), "::1");
    EXPECT_EQ(Url::parse("ipp://printer/").value().connect_host(), "printer");
}

TEST(Url, RefusesWhatIsNoUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "no scheme"},
        {"//printer/queue", "no scheme"},
        {"1pd://h/q", "no scheme"},
        {"lp_d://h/q", "an invalid character in the scheme"},
        {"socket://h:99999", "an invalid port \"99999\""},
        {"socket://h:+1", "an invalid port \"+1\""},
        {"socket://h:9100x", "an invalid port \"9100x\""},
        {"lpr://h/my queue", "a space or control character at byte 10"},
        {"lpr://h/q\n", "a space or control character at byte 9"},
        {"ipp://[::1/x", "an IPv6 address without its \"]\""},
        {"ipp://[printer]/x", "an invalid IPv6 address [printer]"},
        {"ipp://[::1]x/", "text after the IPv6 address"},
        {"ipp://a]b/", "a bracket in the host"},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(text);
        auto url = Url::parse(text);
        ASSERT_FALSE(url);
        EXPECT_EQ(url.error(), why);
    }
}

TEST(Url, PercentDecodingKeepsMalformedEscapes) {
    EXPECT_EQ(percent_decode("q%20a"), "q a");
    EXPECT_EQ(percent_decode("%C3%A9t%c3%a9"), "été");
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    // A malformed escape passes through and decoding goes on behind it, so "%41" still becomes
    // "A".
    EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
    // Built with a length, because a plain "\0" literal would convert to an empty string.
    EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

}  // namespace
}  // namespace jaskar
