// The home-folder stores, private to stores/: the whole-file saves behind the locked updates.
#pragma once

#include "stores/stores.h"

namespace tavrix::stores {

// Writes the whole read cache; failures are ignored (reported on stderr). Callers outside the
// tests go through `update_cache`, which holds the file's lock.
void _save_cache(const Json& cache);

// Writes the whole corrections store; false when it could not be written. A damaged store on
// disk is copied aside first; when even that fails nothing is written and the answer is false.
// Callers outside the tests go through `update_overrides`, which holds the file's lock.
bool _save_overrides(const Json& overrides);

}  // namespace tavrix::stores
