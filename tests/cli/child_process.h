#pragma once

// RunChild is shared with the other suites and the benchmarks.
#include "support/child_process.h"
