/* Prints the offsets of the fields the ImageJ plugin mirrors, as its Layout
 * class does: "struct.field offset" lines, then each structure's size. */
#include <stddef.h>
#include <stdio.h>

#include "toposweep/toposweep.h"

#define PARAM(name) printf("ts_params.%s %zu\n", #name, offsetof(ts_params, name));
#define OBJECT_FIELD(type, name) printf("ts_object.%s %zu\n", #name, offsetof(ts_object, name));

int main(void) {
  PARAM(min_area) PARAM(min_lifetime) PARAM(roundness_limit) PARAM(min_volume) PARAM(channel)
  PARAM(verbosity) PARAM(max_pixels) PARAM(memory_budget) PARAM(trace) PARAM(trace_user)
  PARAM(trace_pauses) PARAM(outline_at) PARAM(outermost) PARAM(threads) PARAM(levels)
  PARAM(levels_low) PARAM(levels_high) PARAM(band) PARAM(pixel_size) PARAM(exclude_border)
  PARAM(rules) PARAM(stability_delta)
  printf("ts_params size %zu\n", sizeof(ts_params));
  TS_OBJECT_FIELDS(OBJECT_FIELD)
  printf("ts_object.contour_unclosed %zu\n", offsetof(ts_object, contour_unclosed));
  printf("ts_object size %zu\n", sizeof(ts_object));
  return 0;
}
