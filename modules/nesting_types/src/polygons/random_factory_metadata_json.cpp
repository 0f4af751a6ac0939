// Random Factory metadata codecs: thin entries over the description of
// random_factory_metadata.hpp.
#include "nesting_types/polygons/random_factory_metadata_json.hpp"

#include <utility>

namespace nesting {

using MetadataCodec = json::Opt<json::Record<IrregularRandomFactoryMetadata>>;

void serialize_irregular_random_factory_metadata(json::JsonWriter& writer,
                                                 const std::optional<IrregularRandomFactoryMetadata>& metadata) {
  writer.key("random_factory");
  MetadataCodec::write(writer, metadata);
}
void serialize_irregular_random_factory_metadata_to_value(
    nlohmann::json& object, const std::optional<IrregularRandomFactoryMetadata>& metadata) {
  object["random_factory"] = MetadataCodec::to_value(metadata);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<IrregularRandomFactoryMetadata>;
}  // namespace nesting::json
