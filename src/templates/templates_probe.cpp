// Renders templates for the system tests, which compare the output with the npm handlebars package.
// Reads a JSON array of {"template", "context"} from standard input and writes a JSON array of outputs, each
// the rendered text or {"error": text}. The helper `tr` writes "tr(" + its parameters joined by "|" + ")@" + the
// root context's lang, unescaped, as the service's helper does with its translation. The standard helpers are
// ours (standard_helpers.h); the cases use those that npm handlebars has too, and `raw`, which the test gives it.
#include <iostream>
#include <iterator>
#include <string>

#include "templates/standard_helpers.h"
#include "templates/templates.h"

int main() {
    using templates::Json;
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    const Json cases = Json::parse(input);
    Json out = Json::array();
    for (const auto& c : cases) {
        templates::Registry registry;
        templates::add_standard_helpers(registry);
        registry.register_helper("tr", [](const templates::HelperCall& call) -> templates::HelperResult {
            std::string text = "tr(";
            for (std::size_t i = 0; i < call.params.size(); ++i)
                text += (i ? "|" : "") + templates::to_text(call.params[i]);
            return templates::Output{text + ")@" + templates::to_text(call.root.value("lang", Json())), false};
        });
        auto compiled = registry.register_template("t", c.at("template").get<std::string>());
        if (!compiled) {
            out.push_back(Json{{"error", compiled.error()}});
            continue;
        }
        auto rendered = registry.render("t", c.at("context"));
        out.push_back(rendered ? Json(*rendered) : Json{{"error", rendered.error()}});
    }
    std::cout << out.dump() << "\n";
    return 0;
}
