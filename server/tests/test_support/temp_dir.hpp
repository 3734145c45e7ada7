#pragma once
// The temporary directory is shared test support (common/test_support).
#include "velmora/test_support/temp_dir.hpp"
