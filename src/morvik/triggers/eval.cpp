/*
 * Decides whether one trigger condition holds. evaluate_condition sends the two subjects with
 * rules of their own, document attributes and hours waiting, to their own tests and passes the
 * rest to positive, which picks a test by subject. Those tests know only positive predicates and
 * answer in three ways: true, false, or none for a predicate the subject does not pair. Negative
 * predicates are swapped for their twin first and the answer is negated afterwards, so none must
 * stay apart from false. The context is only read, except that an attribute condition can write a
 * capture into it.
 */
#include "morvik/triggers/eval.h"

#include <charconv>
#include <string>

#include "domain/json/attribute_map.h"
#include "morvik/triggers/capture.h"

namespace morvik::triggers {
namespace {

using domain::TriggerPredicate;
using domain::TriggerSubject;
using Token = ParamToken::Kind;

// The positive predicate a negative one negates.
std::optional<TriggerPredicate> twin_of(TriggerPredicate predicate) {
    // ContainsOneOf has no test for any subject here, so it and ContainsNoneOf come out false. The
    // two hour predicates at the end get here only for subjects other than DocumentHoursReady,
    // which have no test for them and end as false too.
    switch (predicate) {
        case TriggerPredicate::IsNot: return TriggerPredicate::Is;
        case TriggerPredicate::ContainsNot: return TriggerPredicate::Contains;
        case TriggerPredicate::ContainsNoneOf: return TriggerPredicate::ContainsOneOf;
        case TriggerPredicate::ChangedNotFrom: return TriggerPredicate::ChangedFrom;
        case TriggerPredicate::ChangedNotTo: return TriggerPredicate::ChangedTo;
        case TriggerPredicate::NotGreaterThan: return TriggerPredicate::GreaterThan;
        case TriggerPredicate::NotLessThan: return TriggerPredicate::LessThan;
        default: return std::nullopt;
    }
}

// An empty value is found in every text, so Contains with "" holds as soon as the record exists.
bool contains(std::string_view text, std::string_view value) { return text.find(value) != std::string_view::npos; }

// A code operand: the value as a decimal integer, -1 when it is none (so it matches no code).
std::int64_t code_of(std::string_view value) { return parse_decimal(value).value_or(-1); }

// Is and Contains on one text of an optional record; other predicates are not paired.
template <class Record>
std::optional<bool> text_test(TriggerPredicate predicate, const Record* record, const std::string Record::*field,
                              std::string_view value) {
    // An absent record gives false and not none. That is what makes IsNot and ContainsNot true on
    // a context without the record.
    if (predicate == TriggerPredicate::Is) return record && record->*field == value;
    if (predicate == TriggerPredicate::Contains) return record && contains(record->*field, value);
    return std::nullopt;
}

// `present` keeps an absent record apart from a real code 0, which callers pass as a filler when
// there is no record.
std::optional<bool> code_test(TriggerPredicate predicate, bool present, std::int64_t code, std::string_view value) {
    if (predicate != TriggerPredicate::Is) return std::nullopt;
    return present && code == code_of(value);
}

std::optional<bool> detail_test(TriggerPredicate predicate, const domain::User* user, domain::UserDetailType type,
                                std::string_view value) {
    // True when at least one detail of the wanted type passes the test; a missing user counts as a
    // user without details.
    const auto any = [&](auto&& test) {
        if (!user) return false;
        for (const auto& detail : user->details)
            if (detail.detail_type == type && test(detail.detail_data)) return true;
        return false;
    };
    if (predicate == TriggerPredicate::Is) {
        // "(Empty)" asks for no detail of this type at all, so the check accepts any data and the
        // result is turned round. It also holds without a user.
        if (parse_param_token(value).kind == Token::Empty) return !any([](const std::string&) { return true; });
        return any([&](const std::string& data) { return data == value; });
    }
    if (predicate == TriggerPredicate::Contains) return any([&](const std::string& data) { return contains(data, value); });
    return std::nullopt;
}

template <class Port>
std::optional<bool> port_id_test(TriggerPredicate predicate, const Port* port, std::string_view value) {
    if (predicate != TriggerPredicate::Is) return std::nullopt;
    // Here an absent port is the match, so this must come before the test that requires one.
    if (parse_param_token(value).kind == Token::Empty) return port == nullptr;
    // Compared as text, not as a number: for port 12 the value "12" matches, "012" and "+12" do
    // not.
    return port && std::to_string(port->id.value) == value;
}

std::optional<bool> group_test(TriggerPredicate predicate, const domain::User* user, std::string_view value) {
    // Unpaired predicates are sorted out before the user is looked at; otherwise an unpaired
    // negative one would turn true on a context without a user.
    if (predicate != TriggerPredicate::Is && predicate != TriggerPredicate::Contains) return std::nullopt;
    if (!user) return false;
    // One matching group is enough, so IsNot means that none of the user's groups has the name.
    for (const auto& group : user->groups)
        if (predicate == TriggerPredicate::Is ? group.name == value : contains(group.name, value)) return true;
    return false;
}

std::optional<bool> status_test(TriggerPredicate predicate, const TriggerContext& context, std::string_view value) {
    const auto* current = context.document.get();
    const auto* previous = context.previous ? context.previous->document.get() : nullptr;
    // Needs both documents and two different statuses. As it implies that `previous` and `current`
    // are set, the cases below can read them after testing it alone.
    const bool changed = current && previous && current->status != previous->status;
    const auto code = code_of(value);
    switch (predicate) {
        case TriggerPredicate::Is: return current && static_cast<std::int64_t>(current->status) == code;
        case TriggerPredicate::Changed: return changed;
        case TriggerPredicate::ChangedFrom: return changed && static_cast<std::int64_t>(previous->status) == code;
        case TriggerPredicate::ChangedTo: return changed && static_cast<std::int64_t>(current->status) == code;
        default: return std::nullopt;
    }
}

// Is only; both Is and IsNot are false on a document without print details.
bool attribute_test(const domain::DocumentDetails& details, std::string_view value, TriggerContext& context) {
    // Tokens are tried first and answered from the print settings; only other texts are read as
    // "key=value".
    switch (parse_param_token(value).kind) {
        case Token::Color: return !details.grayscale;
        case Token::BlackAndWhite: return details.grayscale;
        case Token::DuplexLongSide: return details.duplex_type == domain::DuplexType::Long;
        case Token::DuplexShortSide: return details.duplex_type == domain::DuplexType::Short;
        case Token::Simplex: return details.duplex_type == domain::DuplexType::Simplex;
        default: break;
    }
    // The first equals sign divides key and value, so "a=b=c" looks up "a" and expects "b=c". A
    // text without one matches nothing.
    const auto equals = value.find('=');
    if (equals == std::string_view::npos) return false;
    const auto key = value.substr(0, equals);
    const auto expected = value.substr(equals + 1);
    auto metadata = domain::json::read_attribute_map(details.metadata);
    if (!metadata) return false;
    const auto found = metadata->find(std::string(key));
    if (found == metadata->end()) return false;
    // A braced expected value is a capture: "dept={{dept}}" with dept 42 stores "42" under
    // "{{dept}}" and holds whatever the value is. An earlier capture under the same key is
    // replaced. With IsNot the value is stored as well, though the condition then ends as false.
    if (expected.size() >= 4 && expected.starts_with("{{") && expected.ends_with("}}")) {
        context.attributes[std::string(expected)] = found->second;
        return true;
    }
    return found->second == expected;
}

std::optional<bool> hours_test(TriggerPredicate predicate, const domain::Document* document, std::string_view value,
                               domain::UnixDateTime now) {
    const auto limit = parse_decimal(value);
    if (!limit || !document) return false;
    const auto elapsed = now.millis - document->created_date.millis;
    // Must come before the division, which rounds towards zero: a document half an hour ahead of
    // `now` would otherwise count as 0 hours old.
    if (elapsed < 0) return false;
    // Whole hours only; after 3.5 hours this is 3, so GreaterThan 3 starts to hold at the fourth
    // full hour.
    const std::int64_t hours = elapsed / 3'600'000;
    // The negative predicates are answered directly and not through twin_of, because a missing
    // document or unreadable limit has to make them false too. Each path returns a value, never
    // none, and evaluate_condition relies on that when it dereferences the result.
    switch (predicate) {
        case TriggerPredicate::GreaterThan: return hours > *limit;
        case TriggerPredicate::LessThan: return hours < *limit;
        case TriggerPredicate::NotGreaterThan: return hours <= *limit;
        case TriggerPredicate::NotLessThan: return hours >= *limit;
        default: return false;
    }
}

// The positive test, or none when the subject does not pair this predicate.
std::optional<bool> positive(TriggerSubject subject, TriggerPredicate predicate, std::string_view value,
                             TriggerContext& context) {
    // Borrowed pointers, null when the context lacks the record; each test below handles null
    // itself.
    const auto* user = context.user.get();
    const auto* document = context.document.get();
    const auto* input = context.input_port.get();
    const auto* output = context.output_port.get();
    switch (subject) {
        case TriggerSubject::User:
            if (predicate != TriggerPredicate::Is) return std::nullopt;
            // Any value other than "(Authenticated)" gives false, so User Is "anna" fails even
            // when that user is present.
            return user && parse_param_token(value).kind == Token::Authenticated;
        case TriggerSubject::UserName: return text_test(predicate, user, &domain::User::user_name, value);
        case TriggerSubject::UserGroup: return group_test(predicate, user, value);
        case TriggerSubject::UserCardId: return detail_test(predicate, user, domain::UserDetailType::CardId, value);
        case TriggerSubject::UserOtp: return detail_test(predicate, user, domain::UserDetailType::Otp, value);
        case TriggerSubject::UserShortId: return detail_test(predicate, user, domain::UserDetailType::ShortId, value);
        case TriggerSubject::DocumentStatus: return status_test(predicate, context, value);
        case TriggerSubject::DocumentName:
            return text_test(predicate, document, &domain::Document::document_name, value);
        case TriggerSubject::DocumentType:
            return code_test(predicate, document != nullptr,
                             document ? static_cast<std::int64_t>(document->document_type) : 0, value);
        case TriggerSubject::InputPort: return port_id_test(predicate, input, value);
        case TriggerSubject::InputPortName: return text_test(predicate, input, &domain::InputPort::port_name, value);
        case TriggerSubject::InputPortType:
            return code_test(predicate, input != nullptr, input ? static_cast<std::int64_t>(input->port_type) : 0,
                             value);
        case TriggerSubject::OutputPort: return port_id_test(predicate, output, value);
        case TriggerSubject::OutputPortName:
            return text_test(predicate, output, &domain::OutputPort::port_name, value);
        case TriggerSubject::OutputPortType:
            return code_test(predicate, output != nullptr, output ? static_cast<std::int64_t>(output->port_type) : 0,
                             value);
        case TriggerSubject::OutputPortAddress:
            return text_test(predicate, output, &domain::OutputPort::address, value);
        default: return std::nullopt;  // DocumentAttribute and DocumentHoursReady have rules of their own
    }
}

}  // namespace

std::optional<std::int64_t> parse_decimal(std::string_view text) noexcept {
    // std::from_chars takes a minus sign but no plus, so the plus is removed here; the second
    // check keeps "+-5" from being read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Refuses a number that does not fit 64 bits and one with text after it, such as "5x". Leading
    // blanks fail as well, since std::from_chars skips none.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool evaluate_condition(const domain::TriggerCondition& condition, TriggerContext& context, domain::UnixDateTime now) {
    const auto& value = condition.param.value;
    const auto predicate = condition.predicate;
    switch (condition.subject) {
        case TriggerSubject::DocumentHoursReady:
            return *hours_test(predicate, context.document.get(), value, now);
        case TriggerSubject::DocumentAttribute: {
            if (predicate != TriggerPredicate::Is && predicate != TriggerPredicate::IsNot) return false;
            // Returns before any negation, so a document without print details fails IsNot as well
            // as Is.
            if (!context.document || !context.document->document_details) return false;
            const bool holds = attribute_test(*context.document->document_details, value, context);
            return predicate == TriggerPredicate::Is ? holds : !holds;
        }
        default: break;
    }
    if (const auto twin = twin_of(predicate)) {
        const auto result = positive(condition.subject, *twin, value, context);
        // None stays false and is not negated. UserName IsNot "bob" for anna: Is gives false, the
        // result is true; DocumentType ContainsNot gives none, the result is false.
        return result && !*result;
    }
    return positive(condition.subject, predicate, value, context).value_or(false);
}

}  // namespace morvik::triggers
