// Tagged unions are read and written by the JSON layer's Union<U>
// (nesting_service/json/record.hpp), which also reads their held-back
// content; this header only forwards there for codec files that include it.
#pragma once

#include "nesting_service/json/record.hpp"
