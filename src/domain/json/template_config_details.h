// The content of an e-mail template: the JSON text in the `configuration` field of a template
// configuration. The send-e-mail trigger action builds its message from it.
#pragma once

#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "commons/fields.h"
#include "commons/json/read_error.h"

namespace domain::json {

// JSON keys subject, bodyText and bodyHtml (the fields' names in camel case), all required strings.
struct TemplateConfigDetails {
    std::string subject;
    std::string body_text;
    std::string body_html;

    static commons::json::ReadResult<TemplateConfigDetails> read(std::string_view text);

    friend bool operator==(const TemplateConfigDetails&, const TemplateConfigDetails&) = default;
};
BOOST_DESCRIBE_STRUCT(TemplateConfigDetails, (), (subject, body_text, body_html))

}  // namespace domain::json

template <>
struct commons::fields::FieldRules<domain::json::TemplateConfigDetails> : commons::fields::CamelCaseKeys {};
