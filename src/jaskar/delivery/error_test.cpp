/*
 * Checks the texts of the delivery errors and the two lookups that depend on a URL's scheme: which
 * sender is made and which default port applies. Each test walks a table of cases, with the scheme
 * or text as the trace, so one failing row is named and the others still run unless an ASSERT
 * stops the test. No printer is contacted; the senders are only constructed.
 */
#include "jaskar/delivery/error.h"

#include <gtest/gtest.h>

#include "jaskar/delivery/ipp_sender.h"
#include "jaskar/delivery/lpr_sender.h"
#include "jaskar/delivery/sender.h"
#include "jaskar/delivery/test_support.h"

namespace jaskar {
namespace {

// The quoted Ipp rows and the unquoted Io rows pin the difference between the two debug forms. The
// last row has a cause, which must show up both inside debug() and on its own through cause().
TEST(JaskarError, TextsAndDebugForms) {
    const struct {
        JaskarError error;
        std::string text;
        std::string debug;
        std::optional<std::string> cause;
    } cases[] = {
        {JaskarError::not_ready(), "Receiver not ready", "NotReady", {}},
        {JaskarError::invalid_url(), "Invalid URL", "InvalidUrl", {}},
        {JaskarError::unsupported_protocol(), "Unsupported protocol", "UnsupportedProtocol", {}},
        {JaskarError::non_ascii_value(), "Non-ASCII value for LPR", "NonAsciiValue", {}},
        {IoError(IoErrorKind::InvalidData, "Invalid LPR ack received"), "Invalid LPR ack received",
         "Io(InvalidData: Invalid LPR ack received)", {}},
        {IoError::from_errno(ENOENT), "No such file or directory", "Io(Os(2): No such file or directory)", {}},
        {IppError("HTTP request error: 401"), "HTTP request error: 401", "Ipp(\"HTTP request error: 401\")", {}},
        {IppError("error sending request for url (http://h/): Connection refused", "Connection refused"),
         "error sending request for url (http://h/): Connection refused",
         "Ipp(\"error sending request for url (http://h/): Connection refused\" caused by \"Connection refused\")",
         "Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.message(), c.text);
        EXPECT_EQ(c.error.debug(), c.debug);
        EXPECT_EQ(c.error.cause(), c.cause) << "Io and Ipp pass their payload's cause on, the rest have none";
    }
}

// The upper-case rows show that the case of the scheme does not matter, and "sockets" that a known
// scheme with an extra letter is not taken for it.
TEST(SenderForUrl, PicksTheSenderByScheme) {
    const struct {
        const char* url;
        const std::type_info* type;  // none: UnsupportedProtocol
    } cases[] = {
        {"http://h/ipp", &typeid(IppSender)},   {"HTTPS://h/ipp", &typeid(IppSender)},
        {"ipp://h/ipp", &typeid(IppSender)},    {"ipps://h/ipp", &typeid(IppSender)},
        {"socket://h", &typeid(SocketSender)},  {"LPD://printer/queue", &typeid(LprSender)},
        {"lpr://h/q", &typeid(LprSender)},      {"file:///tmp/x", &typeid(FileSender)},
        {"ftp://h/x", nullptr},                 {"smb://h/q", nullptr},
        {"sockets://h", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        DeliveryTarget target = testing::target_for(c.url);
        target.job_name = "j";
        auto sender = sender_for_url(std::move(target));
        // Rows without a type end here, because the checks below dereference a sender that these
        // rows do not have.
        if (c.type == nullptr) {
            ASSERT_FALSE(sender);
            EXPECT_EQ(sender.error().message(), "Unsupported protocol");
            continue;
        }
        ASSERT_TRUE(sender);
        EXPECT_EQ((*sender)->type(), *c.type);
        EXPECT_EQ((*sender)->target().job_name, "j") << "the sender owns the target";
    }
}

// An empty optional stands both for a scheme that needs no port, file, and for one that no sender
// handles, ftp.
TEST(SenderForUrl, DefaultPortsByScheme) {
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"https", 443}, {"ipps", 631}, {"http", 80}, {"ipp", 631}, {"socket", 9100},
        {"lpr", 515},   {"lpd", 515},  {"file", {}}, {"ftp", {}},
    };
    for (const auto& [scheme, port] : cases) EXPECT_EQ(default_port(scheme), port) << scheme;
}

}  // namespace
}  // namespace jaskar
