#include "domain/json/template_config_details.h"

#include "commons/json/strict_reader.h"

namespace domain::json {

using commons::json::FieldDef;
using commons::json::RecordSchema;
using commons::json::read_record_as;
using commons::json::field;
namespace {

constexpr FieldDef kFields[] = {
    field<&TemplateConfigDetails::subject>("subject"),
    field<&TemplateConfigDetails::body_text>("bodyText"),
    field<&TemplateConfigDetails::body_html>("bodyHtml"),
};
constexpr RecordSchema kSchema{"TemplateConfigDetails", kFields};

}  // namespace

commons::json::ReadResult<TemplateConfigDetails> TemplateConfigDetails::read(std::string_view text) {
    return read_record_as<TemplateConfigDetails>(text, kSchema);
}

}  // namespace domain::json
