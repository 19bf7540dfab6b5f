// How long the service may take for the requests that change the print queues or the driver (SyncPrinters,
// SyncDriver, DeletePrinters), in one place for both ends: the service holds itself to these limits, and the
// app waits for each reply as long as they add up to, so that it never reports a failure while the service
// is still changing queues.
//
//     SyncPrinters   kQueueTurnWait + kSyncPrintersLookupLimit + kQueueToolsLimit + kReplyAllowance
//     DeletePrinters kQueueTurnWait + kQueueToolsLimit + kReplyAllowance
//     SyncDriver     kQueueTurnWait + kReplyAllowance
//
// The service runs these requests one at a time, in the order they came (morvik/serviceutil/ipc): each waits
// at most kQueueTurnWait for its turn and is refused once that has passed, so that a request which gets no
// turn changes nothing. SyncPrinters then asks the print server for the user's ports, cut off at
// kSyncPrintersLookupLimit whatever it still waits for, and the CUPS tools of any one request (lpstat,
// lpadmin) share kQueueToolsLimit: a tool still running at its end is ended, and no tool starts after it
// (morvik/serviceutil/printersync).
#pragma once

#include <chrono>

namespace zepipc {

// One answer of the print server: the wait of a request over the server channel and the REST client's
// request time-out. The service checks its own two against it.
inline constexpr std::chrono::seconds kServerQueryLimit{120};

// The server's answers one SyncPrinters waits for in a row when it signs the user in at the first service it
// tries: the account, its locations, the account again, its sign-in providers, the sign-in, the user's ports
// (the REST way asks two).
inline constexpr int kSyncPrintersQueries = 6;
inline constexpr std::chrono::seconds kSyncPrintersLookupLimit = kServerQueryLimit * kSyncPrintersQueries;

// All CUPS tool runs of one request together.
inline constexpr std::chrono::seconds kQueueToolsLimit{120};

// The longest one request holds the turn: a SyncPrinters that uses up both of its limits.
inline constexpr std::chrono::seconds kQueueTurnHold = kSyncPrintersLookupLimit + kQueueToolsLimit;

// The longest a request waits for its turn: one request ahead of it is always waited out, however long it
// takes (another user's synchronisation, say).
inline constexpr std::chrono::seconds kQueueTurnWait = kQueueTurnHold;

// What none of the limits covers: the session cache's and the network location's answers, a tool ending
// after its limit (it gets a grace of 2 s), the frames on the socket.
inline constexpr std::chrono::seconds kReplyAllowance{30};

// The app's limit for each reply.
inline constexpr std::chrono::seconds kSyncPrintersReplyLimit =
    kQueueTurnWait + kSyncPrintersLookupLimit + kQueueToolsLimit + kReplyAllowance;
inline constexpr std::chrono::seconds kDeletePrintersReplyLimit = kQueueTurnWait + kQueueToolsLimit + kReplyAllowance;
inline constexpr std::chrono::seconds kSyncDriverReplyLimit = kQueueTurnWait + kReplyAllowance;

}  // namespace zepipc
