// The Robert-Asselin-Williams time filter.
#pragma once

namespace filter {

void modified_filter();  // filters the five prognostic triples in place

}  // namespace filter
