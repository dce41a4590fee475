"""The equation of state of the model's dynamics.

Eckart's rational form, density = A / (lambda + alpha0 A) with the pressure
added to A, with the coefficients (single-precision values used in double
precision) and the bracketing of the model's density routine.  Temperature
in degree C, salinity in psu, depth in cm; density in g/cm^3.
"""

import numpy as np


def density(t, s, zcm):
    """In-situ density at depth ZCM (cm; pressure 0.001 bar per cm)."""
    t = np.maximum(t, -1.7999999523162842)
    s = np.maximum(np.minimum(s, 41.0), 0.0)
    p = 0.0010000000474974513 * zcm
    a = ((p + 5884.81689453125)
         + ((0.00042911330820061266 * t - 0.3191477060317993) * t + 39.803733825683594) * t) \
        + 2.6126277446746826 * s
    b = (((11.51587963104248 - 0.04633103311061859 * t) * t + 1747.450927734375)
         - (0.013539849780499935 * t + 3.8542964458465576) * s) + 0.7028422951698303 * a
    return a / b

