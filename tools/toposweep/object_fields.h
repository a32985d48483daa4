// The object record's fields by name, made from the library's one field list.
#pragma once

#include <array>

#include "toposweep/toposweep.h"

namespace cli {

using FieldValues = std::array<long long, TS_OBJECT_FIELD_COUNT>;

// The 13 field names, in file order.
inline constexpr std::array<const char*, TS_OBJECT_FIELD_COUNT> kObjectFieldNames = {
#define TS_FIELD_NAME_(type, name) #name,
    TS_OBJECT_FIELDS(TS_FIELD_NAME_)
#undef TS_FIELD_NAME_
};

// The object's 13 values at full width, in file order.
inline FieldValues ObjectFieldValues(const ts_object& o) {
#define TS_FIELD_VALUE_(type, name) static_cast<long long>(o.name),
  return {TS_OBJECT_FIELDS(TS_FIELD_VALUE_)};
#undef TS_FIELD_VALUE_
}

}  // namespace cli
