// Every wait of the server channel in one record, so that tests shrink them to milliseconds.
#pragma once

#include <chrono>

#include "runtime/clock.h"

namespace zepchannel {

struct Timings {
    // The TCP connect's limit ("deadline has elapsed" past it).
    runtime::Duration connect = std::chrono::seconds(10);
    // How long a stalled TLS handshake may take before it counts as a failed connection.
    runtime::Duration handshake = std::chrono::seconds(30);
    // How long the close of a TLS session waits for the server's close_notify.
    runtime::Duration close = std::chrono::seconds(5);
    // How long a write to the server may make no progress before the connection counts as closed (a server
    // that keeps TCP alive but has stopped reading).
    runtime::Duration write_stall = std::chrono::seconds(60);
    // TCP keep-alive: idle time before the first probe, and the interval between probes.
    std::chrono::seconds keepalive_idle{120};
    std::chrono::seconds keepalive_interval{10};
    // The wait for the server's hello after the client hello.
    runtime::Duration hello = std::chrono::seconds(20);
    // The delays before the next attempt: after a failed registration, a failed connection, an ended channel.
    runtime::Duration retry_registration = std::chrono::seconds(30);
    runtime::Duration retry_connect = std::chrono::seconds(10);
    runtime::Duration retry_closed = std::chrono::seconds(5);
};

}  // namespace zepchannel
