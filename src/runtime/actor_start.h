// The start of an actor compiled once, in its own source file, rather than in every file that starts it
// or looks it up: each of those would otherwise compile the actor's cell (its mailbox's typed half, the
// calls of its hooks) and the start's posting to the arbiter again.
//
//     VORTA_EXTERN_ACTOR(morvik::actor::dispatcher::Dispatcher);    // in its header, after the class
//     VORTA_DEFINE_ACTOR(morvik::actor::dispatcher::Dispatcher);    // in its source file
//
// Both at global scope, the type fully qualified. The _SERVICE forms are for a system service that is
// also looked up by type (runtime::from_registry, which starts it on first use): they do the same for
// its look-up.
#pragma once

#include "commons/result.h"
#include "runtime/actor.h"
#include "runtime/error.h"
#include "runtime/system.h"

#define VORTA_EXTERN_ACTOR(A) extern template runtime::Addr<A> runtime::Arbiter::start<A>(A) const
#define VORTA_DEFINE_ACTOR(A) template runtime::Addr<A> runtime::Arbiter::start<A>(A) const
#define VORTA_EXTERN_SERVICE(A) \
    VORTA_EXTERN_ACTOR(A);      \
    extern template commons::Result<runtime::Addr<A>, runtime::MailboxError> runtime::from_registry<A>()
#define VORTA_DEFINE_SERVICE(A) \
    VORTA_DEFINE_ACTOR(A);      \
    template commons::Result<runtime::Addr<A>, runtime::MailboxError> runtime::from_registry<A>()
