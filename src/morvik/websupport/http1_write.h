// The bytes of an HTTP/1 response (http1_write.cpp), made apart from the connection (http1.cpp): the head is
// built here, and Beast's fields and their writer, a unit's worth of templates, are instantiated here alone.
// Internal to this library.
#pragma once

#include <string>

#include "morvik/websupport/http.h"

namespace morvik::websupport::detail {

// A response as the connection writes it: its head (status line, fields, framing headers, the blank line) and
// its body.
struct Http1Wire {
    std::string head;
    Bytes body;
};

// The response with its framing headers: Content-Length, and Connection where the version's default is not
// what `keep_alive` says. A response to HEAD keeps its length and leaves its body out. The head is the one
// Beast's serializer writes for the response; the common response (no framing header of its own, no field
// twice, no blank around a value, a status that carries a body) is put together directly, any other through
// Beast's fields.
Http1Wire http1_wire(Response response, unsigned version, bool keep_alive, bool head);

// The same head, always through Beast's fields: what http1_wire must match.
std::string http1_head_by_fields(const Response& response, unsigned version, bool keep_alive, bool head);

}  // namespace morvik::websupport::detail
