// Settings seen through their defaults: the Algos settings and the custom column layout, each as
// the exports and the page use them. Pure functions of the
// settings object; none of them throws on stored values of the wrong type.
#pragma once

#include "common/json.h"

#include <string>

namespace tavrix::app {

using common::Json;

// A stored setting as text the way the page meant it: text as is, null as empty, numbers in
// their shortest form, truth values as "True"/"False".
std::string _as_text(const Json& value);

// The five Algos settings with defaults applied.
Json algos_from_config(const Json& config);

// The custom column layout in force with defaults applied.
Json custom_export_from_config(const Json& config);

// Built-in values.
Json algos_defaults();
Json custom_default();

}  // namespace tavrix::app
