/*
 * Checks the two ways of writing an HTTP/1 response head against each other. The first test runs a
 * table of responses through http1_wire and http1_head_by_fields, under both versions, with
 * keep-alive on and off and with HEAD or not, and wants the same text each time; one head is also
 * compared with a literal. The second test covers the statuses that allow no body. The helper
 * response() builds the inputs, with the body "body" unless a case gives another.
 */
#include "morvik/websupport/http1_write.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace morvik::websupport::detail {
namespace {

Response response(std::uint16_t status, std::vector<std::pair<std::string, std::string>> fields,
                  std::string body = "body") {
    Response r;
    r.status = status;
    for (auto& [name, value] : fields) r.headers.add(std::move(name), std::move(value));
    r.body.assign(body.begin(), body.end());
    return r;
}

// The head put together directly is the one Beast's fields write, whatever the response, version, persistence
// and method; the body goes with it unless the request was HEAD.
TEST(Http1Wire, HeadIsTheOneBeastWrites) {
    const std::vector<std::pair<std::string, std::string>> typed = {{"Content-Type", "text/css"},
                                                                    {"X-Content-Type-Options", "nosniff"}};
    // The first seven cases pass plain() and are put together directly; the other eight each fail
    // one of its conditions and go through Beast's fields. The 204, 304 and 103 cases need an
    // empty body, as prepare_payload would throw for a full one.
    struct Case {
        const char* what;
        Response response;
    } cases[] = {
        {"an asset", response(200, typed)},
        {"an empty body", response(200, typed, "")},
        {"a redirect", response(302, {{"Location", "http://127.0.0.1:7311/x"}}, "")},
        {"not found", response(404, typed)},
        {"a status Beast names no reason for", response(299, typed)},
        {"the highest status", response(599, typed)},
        {"no fields", response(500, {})},
        {"a name twice, apart", response(200, {{"Set-Cookie", "a=1"}, {"X-A", "1"}, {"set-cookie", "b=2"}})},
        {"a value with blanks around it", response(200, {{"X-A", " padded\t"}})},
        {"a length of its own", response(200, {{"Content-Length", "4"}})},
        {"a framing of its own", response(200, {{"Transfer-Encoding", "chunked"}})},
        {"a Connection of its own", response(200, {{"connection", "close, upgrade"}})},
        {"no content", response(204, typed, "")},
        {"not modified", response(304, {}, "")},
        {"informational", response(103, {}, "")},
    };
    for (const auto& c : cases) {
        for (unsigned version : {10u, 11u}) {
            for (bool keep_alive : {false, true}) {
                for (bool head : {false, true}) {
                    const auto expected = http1_head_by_fields(c.response, version, keep_alive, head);
                    const auto wire = http1_wire(c.response, version, keep_alive, head);
                    EXPECT_EQ(wire.head, expected) << c.what << ", HTTP/1." << version % 10 << ", keep-alive "
                                                   << keep_alive << ", HEAD " << head;
                    EXPECT_EQ(wire.body, head ? Bytes{} : c.response.body) << c.what;
                }
            }
        }
    }
    // One written out, to see that both are right rather than only alike.
    EXPECT_EQ(http1_wire(response(200, typed), 11, false, false).head,
              "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n"
              "Content-Length: 4\r\n\r\n");
}

// Both responses carry the default four-byte body. Their status makes plain() return false, so the
// exception comes out of prepare_payload in head_by_fields; a direct path that took these statuses
// would send the body without complaint.
TEST(Http1Wire, ABodyWhereTheStatusAllowsNoneIsRefused) {
    EXPECT_THROW((void)http1_wire(response(204, {}), 11, true, false), std::invalid_argument);
    EXPECT_THROW((void)http1_wire(response(304, {}), 11, true, false), std::invalid_argument);
}

}  // namespace
}  // namespace morvik::websupport::detail
