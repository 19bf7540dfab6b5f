// The stop request of the service's front ends (the web server and the document-input actor): the receiver
// winds down and answers once it has.
#pragma once

namespace morvik::actor {

struct Stop {};

}  // namespace morvik::actor
