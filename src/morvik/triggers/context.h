// What the account's trigger chain works on: the trigger context of one received document, and the one
// error of the chain and its actions.
//
// Document preparation builds the first context of a document; the chain evaluates it and every action
// takes it and returns a new one. Its records are shared and never changed in place, so a copy is cheap and
// an action "changes" a field by putting a new record in its place:
//
//     TriggerContext next = context;
//     next.document = std::make_shared<const domain::Document>(changed_document);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commons/transient.h"
#include "domain/model/accounts.h"
#include "domain/model/document.h"
#include "domain/model/ids.h"
#include "domain/model/ports.h"

namespace morvik::triggers {

struct TriggerContext {
    // Captured template values; keys are whole placeholder texts, braces included.
    std::map<std::string, std::string> attributes;
    std::shared_ptr<const domain::User> user;
    std::shared_ptr<const domain::Document> document;
    std::shared_ptr<const domain::InputPort> input_port;
    // The input port's own output port, when it has one.
    std::shared_ptr<const domain::OutputPort> output_port;
    // The context as it was before the last action that took a snapshot.
    std::shared_ptr<const TriggerContext> previous;
    // The job's data file in the temp folder; none when no data was kept.
    std::shared_ptr<const std::string> document_path;
    std::optional<domain::AccountId> account_id;
};

class TriggerError {
public:
    enum class Kind : std::uint8_t {
        RecursionLimit,   // the depth guard stopped the chain (trigger() names the last trigger that changed it)
        RequestFailed,    // the trigger list or a request of an action was answered with an error
        OperationFailed,  // deleting, storing or saving the document failed, or a configuration was not found
        InvalidParameter, // an action's parameter cannot be understood
        PrintFailed,      // the output action's print was refused
        MissingData,      // a record an action needs is absent
    };

    static TriggerError recursion_limit(domain::TriggerId trigger) { return TriggerError(Kind::RecursionLimit, trigger); }
    // `transient`: why the request or the operation that failed may go through later (the channel failed, the
    // store's disk was full); none: the chain failed for good.
    explicit TriggerError(Kind kind, std::optional<commons::Transient> transient = std::nullopt)
        : kind_(kind), transient_(transient) {}

    Kind kind() const noexcept { return kind_; }
    // The trigger of a RecursionLimit.
    std::optional<domain::TriggerId> trigger() const noexcept { return trigger_; }
    std::optional<commons::Transient> transient() const noexcept { return transient_; }
    // The variant's name, RecursionLimit with its trigger: "RecursionLimit(7)"; one that may pass with its reason:
    // "OperationFailed(NoSpace)".
    std::string debug_text() const;

    friend bool operator==(const TriggerError&, const TriggerError&) = default;

private:
    TriggerError(Kind kind, domain::TriggerId trigger) : kind_(kind), trigger_(trigger) {}
    Kind kind_;
    std::optional<domain::TriggerId> trigger_;
    std::optional<commons::Transient> transient_;
};

}  // namespace morvik::triggers
