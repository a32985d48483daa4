/*
 * Counts the objects whose area is tiny in magnitude and, when they dominate a large enough
 * result, builds one line naming the filters the parameters still leave low.
 */
#include "advice.h"

#include "outputs.h"

#include <cstdlib>
#include <vector>

namespace cli {

std::string TinyObjectAdvice(const ts_result* result, const ts_params& params) {
  const std::vector<ts_object> objects = Objects(result);
  size_t tiny = 0;
  for (const ts_object& o : objects) tiny += std::llabs(o.area) <= kTinyArea;
  // Doubling avoids a rounded half: of 100 objects, 50 tiny ones give no advice, 51 do.
  if (objects.size() < 100 || 2 * tiny <= objects.size()) return "";
  std::string help;
  auto add = [&](const std::string& text) { help += (help.empty() ? "" : ", ") + text; };
  if (params.min_area <= kTinyArea) add("--min-area 20 (drops objects of fewer pixels)");
  if (params.min_lifetime < 10) add("--min-lifetime 10 (drops faint ones of less contrast)");
  return "toposweep: " + std::to_string(tiny) + " of the " + std::to_string(objects.size()) +
         " objects cover " + std::to_string(kTinyArea) +
         " pixels or fewer, mostly noise; filters that help: " +
         (help.empty() ? "larger values of --min-area and --min-lifetime" : help) + "\n";
}

}  // namespace cli
