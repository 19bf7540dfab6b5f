// The standard helpers of Handlebars beyond the built-in blocks, for a registry that offers them:
//
//     templates::Registry registry;
//     templates::add_standard_helpers(registry);
//     registry.render_text("{{#if (gt (len users) 3)}}{{lookup users 0}}{{/if}}", context);
//
//     lookup collection key   the element of a list at a whole number (or a text of digits), the member of an
//                             object by its name; nothing for a missing one or a null collection
//     {{{{raw}}}}...{{{{/raw}}}}  the text between, as it is written ({{ }} inside included)
//     log value... level=L    one record of the values' texts joined by blanks at level L (trace, debug, info,
//                             warn, error; info when absent), target "templates"; writes nothing
//     eq x y, ne x y          JSON equality (1 and 1.0 are equal)
//     gt, gte, lt, lte x y    two numbers, two texts (by code point), two Booleans, or a number and a text
//                             that reads as one
//     and x y, or x y, not x  Booleans by the truthiness of #if
//     len x                   a list's or an object's size, a text's count of characters; 0 for null
//
// Each takes its parameters exactly, and no hash argument but log's level: a missing one gives
// "`eq` helper: Couldn't read parameter y", one too many "`eq` helper: Takes 2 parameters, got 3"; values
// that cannot be compared or measured, and an unknown level, fail the rendering with a text that names them.
#pragma once

#include "templates/templates.h"

namespace templates {

void add_standard_helpers(Registry& registry);

}  // namespace templates
