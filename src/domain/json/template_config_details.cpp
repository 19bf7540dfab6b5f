/*
 * Fills the record by handing the text to the shared JSON reader, instantiated for this described
 * type.
 */
#include "domain/json/template_config_details.h"

#include "commons/json/described.h"

namespace domain::json {

commons::json::ReadResult<TemplateConfigDetails> TemplateConfigDetails::read(std::string_view text) {
    return commons::json::read<TemplateConfigDetails>(text);
}

}  // namespace domain::json
