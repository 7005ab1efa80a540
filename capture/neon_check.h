// SPDX-License-Identifier: MIT
// The bundle's glimmerbox runs LodePNG built for NEON. neon_check looks at the
// kernel's hardware capabilities before any of that code can run: true when the
// processor has NEON; otherwise it writes a message naming what is missing and
// what to use instead to standard error and returns false, and the program ends
// with status 1.
#pragma once

bool neon_check();
