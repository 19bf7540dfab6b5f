// The domain messages of the wire benchmarks, built with our records and encoded by our codec; the
// benchmarks hand the same bytes to Google's runtime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com/kls/trqng/domain/remoting.wire.h"

namespace wire::bench {

// head, the number and tail as one text; through append, since GCC 12 warns falsely about
// "literal" + std::string at -O3.
std::string text(const char* head, int number, const char* tail = "");

// One envelope as the server sends it: a remote delivery whose list message carries mid-level
// responses with `documents` documents (with storage and job details and tags), `users` users (with
// their details and groups), `accounts` accounts and `ports` input ports with their output port,
// location and accounts, the lists split over several responses and one of them wrapped twice in an
// optional message.
domain::pb::REnvelope make_envelope(int documents, int users, int accounts, int ports);

// The encoding of make_envelope(300, 200, 100, 50), built once.
const std::vector<std::uint8_t>& envelope_bytes();

}  // namespace wire::bench
