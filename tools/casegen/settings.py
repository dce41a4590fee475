"""The settings of rundata.nc, read from the model's own table
src/io/settings.def: one row per setting (name, type, member of the model's
record, range, the option of make-case, the words of a refusal), in the order
of the file.  The generator writes the variables and makes its options from
it."""

import collections
import os
import re

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "io",
                     "settings.def")

Setting = collections.namedtuple("Setting", "name type length member range option allowed own")

_TOKEN = re.compile(r'//[^\n]*|"(?:[^"\\]|\\.)*"|[(),]|[^\s(),"]+')
_TYPES = {"text5": ("text", 5), "text63": ("text", 63), "real": ("real", 1),
          "integer": ("integer", 1)}


def _unquote(tok):
    return tok[1:-1] if tok.startswith('"') else tok


def read(path=TABLE):
    """The rows of the table, in order."""
    with open(path) as f:
        toks = [t for t in _TOKEN.findall(f.read()) if not t.startswith("//")]
    rows, i = [], 0
    while i < len(toks):
        if toks[i] != "SETTING":
            raise ValueError("%s: %r where a SETTING row was expected" % (path, toks[i]))
        if toks[i + 1] != "(":
            raise ValueError("%s: SETTING without its (" % path)
        fields, i = [], i + 2
        while toks[i] != ")":
            if toks[i] != ",":
                fields.append(toks[i])
            i += 1
        i += 1
        if len(fields) != 7:
            raise ValueError("%s: row %s has %d fields, not 7" % (path, fields[:1], len(fields)))
        name, typ, member, rng, option, allowed, own = fields
        if typ not in _TYPES:
            raise ValueError("%s: %s has the unknown type %s" % (path, name, typ))
        kind, length = _TYPES[typ]
        rows.append(Setting(name, kind, length, member, rng,
                            None if option == "-" else option, _unquote(allowed), _unquote(own)))
    return rows


SETTINGS = read()
