// One condition of a trigger tested against the trigger context: the subject says what is read, the
// predicate the test, the parameter's value is the operand.
//
//     bool holds = evaluate_condition(condition, working_context, domain::UnixDateTime::now());
//
// A condition never fails: a record that is absent, a number or metadata that cannot be read, a subject or
// predicate the table does not pair make it false, and a negative predicate (IsNot, ContainsNot, ...) is the
// negation of its positive twin wherever the subject has that twin. A DocumentAttribute condition whose
// expected value is "{{...}}" captures the attribute into the context's `attributes`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "domain/model/time.h"
#include "domain/model/triggers.h"
#include "morvik/triggers/context.h"

namespace morvik::triggers {

// `now` is the wall-clock time the hours a document has been waiting are counted to.
bool evaluate_condition(const domain::TriggerCondition& condition, TriggerContext& context, domain::UnixDateTime now);

// A decimal integer with an optional sign and nothing else around it; none for any other text.
std::optional<std::int64_t> parse_decimal(std::string_view text) noexcept;

}  // namespace morvik::triggers
