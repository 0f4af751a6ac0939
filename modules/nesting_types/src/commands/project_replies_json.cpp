// Project list replies: one pass over the list into the reply buffer, each
// project through its document writer.
#include "nesting_types/commands/project_replies_json.hpp"

#include "nesting_types/json/record.hpp"
#include "nesting_types/boxes/box_project_json.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"

namespace nesting {

namespace {
template <class T, class Write>
void write_list(const std::vector<T>& items, std::string& out, Write&& write_one) {
  out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(',');
    first = false;
    write_one(item);
  }
  out.push_back(']');
}
}  // namespace

void write_nesting_project_list_json(const std::vector<NestingProjectWire>& projects, std::string& out) {
  write_list(projects, out, [&](const NestingProjectWire& p) { out += write_nesting_project_json(p); });
}

}  // namespace nesting
