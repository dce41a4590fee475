// The Robert-Asselin-Williams time filter.
#pragma once

namespace filter {}  // namespace filter
