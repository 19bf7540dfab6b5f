// The service's main package reads its outside text with the shared UTF-8 helpers.
#pragma once

#include "commons/utf8.h"

namespace zepmorvik::utf8 {

using commons::utf8::is_valid;
using commons::utf8::to_text_lossy;

}  // namespace zepmorvik::utf8
