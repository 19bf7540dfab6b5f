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
    // TCP keep-alive: idle time before the first probe, and the interval between probes (whole seconds, as
    // the socket takes them).
    std::chrono::seconds keepalive_idle{120};
    std::chrono::seconds keepalive_interval{10};
    // How long data written to the server may stay unacknowledged before the kernel ends the connection
    // (TCP_USER_TIMEOUT). Without it a server that vanished without a reset is noticed only when the
    // kernel stops retransmitting, about 15 minutes on: keep-alive never probes while written data waits
    // for its acknowledgement, so a channel that carries requests stays up all that time, and asks time out
    // one by one on a connection that is kept. 90 s is the silence the keep-alive itself allows once it
    // probes (the system's 9 probes, 10 s apart). Linux also ends a probing keep-alive by this limit rather
    // than by the probe count, so a silent partition is noticed
    // - with data in flight: 90 s after the first write the server does not acknowledge, before an ask's
    //   own 120 s run out;
    // - idle: at the first probe time past 90 s of silence, 130 s after the server's last packet (the
    //   first probe at 120 s, the next at 130 s; 210 s with the probe count alone).
    // The channel then ends as any other does: Offline, and the retries, each bounded by the connect limit.
    runtime::Duration user_timeout = std::chrono::seconds(90);
    // The wait for the server's hello after the client hello.
    runtime::Duration hello = std::chrono::seconds(20);
    // The delays before the next attempt: after a failed registration, a failed connection, an ended channel.
    runtime::Duration retry_registration = std::chrono::seconds(30);
    runtime::Duration retry_connect = std::chrono::seconds(10);
    runtime::Duration retry_closed = std::chrono::seconds(5);
};

}  // namespace zepchannel
