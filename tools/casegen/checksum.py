"""The checksum of a netCDF variable, as the model writes and checks it.

The checksum of a variable is the sum modulo 2**64 of its stored values'
bit patterns taken as unsigned integers: an 8-byte value (double, 64-bit
integer) as its 64-bit word, a 4-, 2- or 1-byte value (float, int, short,
byte) as its bit pattern zero-extended to 64 bits, a text variable byte by
byte.  The sum runs over every element of the variable once; the order does
not matter.  It is the variable's text attribute "sum64" of 16 lowercase
hexadecimal digits.
"""

import numpy as np

ATTRIBUTE = "sum64"
PLACEHOLDER = "0" * 16      # same length: setting the sum later keeps the header's size


def of(values):
    """The checksum (an int) of a numpy array of stored values."""
    a = np.asarray(values)
    if a.dtype.kind == "S":
        a = np.ascontiguousarray(a).view(np.uint8)
    else:
        a = np.ascontiguousarray(a.astype(a.dtype.newbyteorder("="), copy=False))
        a = a.view(np.dtype("u%d" % a.dtype.itemsize))
    return int(np.sum(a, dtype=np.uint64)) if a.size else 0


def hexed(total):
    return "%016x" % (total % 2**64)


def of_variable(v):
    """The checksum of netCDF4 variable V, read one slab of its slowest
    dimension at a time (no conversion: masks and scaling off)."""
    v.set_auto_maskandscale(False)
    if v.ndim >= 2 and v.shape[0] > 1:
        total = 0
        for i in range(v.shape[0]):
            total += of(v[i])
        return total % 2**64
    return of(v[...])


def stamp(ds, names=None):
    """Sets the checksum of every variable of the open, writable dataset DS
    (or of those NAMES) from the values it holds now."""
    for name in names if names is not None else list(ds.variables):
        v = ds[name]
        v.setncattr(ATTRIBUTE, hexed(of_variable(v)))


def placeholder(v):
    """Gives a new variable its attribute at definition, so that stamp later
    changes no size in the header."""
    v.setncattr(ATTRIBUTE, PLACEHOLDER)
    return v
