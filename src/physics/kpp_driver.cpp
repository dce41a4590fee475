// KPP driver and coupling to the model state.
#include "physics.hpp"

namespace physics {

void kppglo() {}
void kppsrcglo(double*, double*) {}

}  // namespace physics
