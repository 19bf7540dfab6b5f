// The listener the IPC listener tests run against: bound in a temporary directory, with the app core's end
// of its event channel, all on one thread. Its members are compiled once, in listener_test_support.cpp,
// rather than in each test file.
#pragma once

#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include "commons/testing/support.h"
#include "zepipc/bytes.h"
#include "zepipc/framing.h"
#include "zepipc/ipc/listener.h"

namespace zepipc::testing {

// The peers a test trusts: this process's own user.
inline ipc::TrustedPeers self() {
    return ipc::TrustedPeers::users({::geteuid()});
}

class Listening {
public:
    explicit Listening(ipc::TrustedPeers peers = self(), ipc::AcceptOptions options = {});
    // Lets every task end before the run time goes.
    ~Listening();

    ipc::IpcEvent next_event();
    // A connection written to by hand.
    FramedStream connect_raw();
    boost::system::error_code write(FramedStream& peer, const Bytes& bytes);
    FrameResult read(FramedStream& peer);
    // The service's side: takes the event channel and answers every request at once with the reply of its
    // kind, keeping the request in `seen`.
    void answer_each(const std::map<model::IpcMessage::Kind, Bytes>& answers, std::vector<model::IpcMessage>& seen);

    boost::asio::io_context io;
    commons::testing::TempDir dir{"ipc-listener"};
    std::string path = dir / "zepclient-501.local";
    std::optional<ipc::IpcServerHandle> handle;
    std::optional<ipc::IpcEventReceiver> events;
    bool accept_loop_ended = false;
};

}  // namespace zepipc::testing
