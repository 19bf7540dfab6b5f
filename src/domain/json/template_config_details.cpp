#include "domain/json/template_config_details.h"

#include "domain/json/strict_reader.h"

namespace domain::json {
namespace {

constexpr FieldDef kFields[] = {
    field<&TemplateConfigDetails::subject>("subject"),
    field<&TemplateConfigDetails::body_text>("bodyText"),
    field<&TemplateConfigDetails::body_html>("bodyHtml"),
};
constexpr RecordSchema kSchema{"TemplateConfigDetails", kFields};

}  // namespace

ReadResult<TemplateConfigDetails> TemplateConfigDetails::read(std::string_view text) {
    return read_record_as<TemplateConfigDetails>(text, kSchema);
}

}  // namespace domain::json
