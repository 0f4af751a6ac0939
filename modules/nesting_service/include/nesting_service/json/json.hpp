// Umbrella header of the JSON layer: errors, the streaming text reader, the
// compact writer, kind codecs, records and tagged unions.
#pragma once

#include "nesting_service/json/codec.hpp"
#include "nesting_service/json/error.hpp"
#include "nesting_service/json/reader.hpp"
#include "nesting_service/json/record.hpp"
#include "nesting_service/json/value.hpp"
#include "nesting_service/json/writer.hpp"
