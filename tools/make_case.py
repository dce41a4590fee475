#!/usr/bin/python3
"""Write a cold-start run directory for the idealised global ocean.

    tools/make_case.py DIR [options]

writes DIR/prepglo/data/ with rundata.nc, windmix.nc, zkb.nc, winds.nc,
evp.nc and annualevitus.nc, and creates the empty directories DIR/data and
DIR/../output that the model writes into.  With --restart only
DIR/prepglo/data/rundata.nc is rewritten (restart switch on, new run length),
so that the next run continues the earlier one.  The case itself is the
package casegen beside this script.
"""

import os
import sys
import warnings

# numpy picks some of its functions by the processor's vector instructions
# (its own exp and log with AVX-512, its own tanh with AVX2 and FMA, the C
# library's elsewhere), and they differ in the last bit for many arguments.
# The case must be the same on every machine, so numpy is kept to the
# instructions every x86-64 has and calls the C library for all of them
# (where the machine lacks some of the features named, numpy warns that it
# cannot leave them out: that warning is dropped).
os.environ["NPY_DISABLE_CPU_FEATURES"] = ("SSSE3 SSE41 POPCNT SSE42 AVX F16C FMA3 AVX2 AVX512F "
                                          "AVX512CD AVX512_SKX AVX512_CLX AVX512_CNL AVX512_ICL")
warnings.filterwarnings("ignore", message="During parsing environment variable")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from casegen.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
