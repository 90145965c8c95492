r"""Random lines of huge files, exactly, without reading them whole.

The Python face of tavrel's library: the lines that ``tavrel-sample`` prints,
from the same inputs (paths, FIFOs, gzip, BGZF, zstd, zstd seekable, xz, bzip2,
http(s):// URLs, s3:// keys and prefixes), the same ones for the same seed.

    sample(source, k=1, *, uniform=True, replace=False, seed=None, header=False, text=True,
           terminator="\n", fastq=False, in_order=False)
    line(source, *, seed=None, text=True, terminator="\n", fastq=False)
    sample_paired(first, second, k=1, *, replace=False, seed=None, text=True,
                  terminator="\n", fastq=False, in_order=False)
    keep_each(source, p, *, seed=None, header=False, text=True, terminator="\n")

Records other than LF-ended lines: terminator="\0" reads NUL-ended items (as
tavrel-sample -z), fastq=True four-line FASTQ records (--fastq); in_order=True
returns a sample in the order of its inputs (--inorder). sample_paired() picks
the same record numbers of two inputs, as R1 and R2 of paired reads (--paired).

Threads: every call is independent and releases the GIL while it reads, so any
number of threads may each make calls at once; one call (or one iterator of
keep_each) belongs to the thread using it.
"""

import builtins as _builtins
import errno as _errno
import operator as _operator
import os as _os
import sys as _sys

from . import _tavrel

__all__ = ["Error", "NotFoundError", "PermissionDeniedError", "IsADirectoryError", "Sample", "sample", "sample_paired", "line", "keep_each", "KeptLines"]
__version__ = "0.1.0"

_MAX_U64 = 2**64 - 1


class Error(OSError):
    """A failure of tavrel: an OSError carrying what tavrel-sample reports.

    kind: the error's kind, as tavrel names it ("NotFound", "InvalidData", ...).
    input: the name of the input it is about, or None.
    message: tavrel-sample's error line for it, without "Error: " (also str()).
    errno, strerror, filename: the operating system's code and its text when
    the system reported the error (else None), and the input.

    A NotFound error is also a FileNotFoundError, PermissionDenied a
    PermissionError, and a directory given as a file an IsADirectoryError.
    """

    def __init__(self, kind, code, input, message):
        if code is not None:
            super().__init__(code, _os.strerror(code), input)
        else:
            super().__init__(message)
            self.filename = input
        self.kind = kind
        self.input = input
        self.message = message

    def __str__(self):
        return self.message

    def __reduce__(self):
        return (type(self), (self.kind, self.errno, self.input, self.message))


class NotFoundError(Error, FileNotFoundError):
    """A tavrel.Error of the kind NotFound, which is also a FileNotFoundError."""


class PermissionDeniedError(Error, PermissionError):
    """A tavrel.Error of the kind PermissionDenied, which is also a PermissionError."""


class IsADirectoryError(Error, _builtins.IsADirectoryError):
    """A tavrel.Error for a directory given as a file, which is also an IsADirectoryError."""


def _error(kind, code, input, message):
    if code == _errno.EISDIR:
        cls = IsADirectoryError
    else:
        cls = {"NotFound": NotFoundError, "PermissionDenied": PermissionDeniedError}.get(kind, Error)
    return cls(kind, code, input, message)


_tavrel._set_error_factory(_error)


class Sample(list):
    """The lines of sample(): a list of them, in the order drawn, with

    sources: the name of each line's input (as tavrel-sample -H shows it);
    header: the header line when header=True was asked and an input has a
    byte, else None.
    """

    __slots__ = ("sources", "header")

    def __init__(self, lines=(), sources=(), header=None):
        super().__init__(lines)
        self.sources = list(sources)
        self.header = header

    def __repr__(self):
        return f"Sample({list.__repr__(self)}, header={self.header!r})"


# What os.fsencode() encodes a str path with, for the one str source of most calls.
_FS_ENCODING = _sys.getfilesystemencoding()
_FS_ERRORS = _sys.getfilesystemencodeerrors()


def _sources(source):
    """The operands of a call: a path, URL or s3:// address, or a list of them."""
    if type(source) is str:  # the usual call, without os.fsencode()'s own checks
        path = source.encode(_FS_ENCODING, _FS_ERRORS)
        if path and b"\0" not in path:
            return [path]
    if isinstance(source, (str, bytes, _os.PathLike)):
        source = [source]
    elif not isinstance(source, (list, tuple)):
        raise TypeError("source must be a path (str, bytes or os.PathLike), a URL, an s3:// "
                        f"address or a list of them, not {type(source).__name__}")
    operands = []
    for item in source:
        if not isinstance(item, (str, bytes, _os.PathLike)):
            raise TypeError("each source must be a path (str, bytes or os.PathLike), a URL or "
                            f"an s3:// address, not {type(item).__name__}")
        path = _os.fsencode(item)
        if not path:
            raise ValueError("a source must not be empty")
        if b"\0" in path:
            raise ValueError("a source must not contain a NUL byte")
        operands.append(path)
    return operands


def _seed(seed):
    if seed is None:
        return None
    if isinstance(seed, bool) or not isinstance(seed, int):
        raise TypeError(f"seed must be an int from 0 to 2**64-1 or None, not {type(seed).__name__}")
    if not 0 <= seed <= _MAX_U64:
        raise ValueError(f"seed must be from 0 to 2**64-1, not {seed}")
    return seed


def _flag(name, value):
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be a bool, not {type(value).__name__}")
    return value


def _terminator(terminator):
    r"""The byte that ends an item: an LF ("\n", the default) or a NUL ("\0", as -z)."""
    if not isinstance(terminator, (str, bytes)):
        raise TypeError(f"terminator must be \"\\n\" or \"\\0\" (str or bytes), not "
                        f"{type(terminator).__name__}")
    # (str and bytes kept apart: python -b warns when they are compared.)
    if terminator not in (("\n", "\0") if isinstance(terminator, str) else (b"\n", b"\0")):
        raise ValueError(f"terminator must be \"\\n\" or \"\\0\", not {terminator!r}")
    return ord(terminator)


def _records(terminator, fastq, header):
    """The terminator's byte, after the checks of fastq against the options it excludes."""
    if type(terminator) is str and terminator == "\n" and fastq is False:  # the usual call
        return 10
    byte = _terminator(terminator)
    if _flag("fastq", fastq):
        if byte != 10:
            raise ValueError("fastq=True reads LF-ended lines: terminator must be \"\\n\"")
        if header:
            raise ValueError("fastq=True and header=True cannot be used together")
    return byte


def sample(source, k=1, *, uniform=True, replace=False, seed=None, header=False, text=True,
           terminator="\n", fastq=False, in_order=False):
    r"""Return k random lines of source, as a Sample (a list of str, or of bytes).

    source: a path (str, bytes or os.PathLike; a FIFO is read as a pipe), an
      http(s):// URL, an s3://BUCKET/KEY address or an s3:// prefix (every
      object under it), or a list of them, which are one population of lines.
      Compressed inputs are told by their bytes.
    k: how many lines (an int >= 0). Without replacement the lines are distinct,
      and a population of fewer than k lines gives every line once.
    uniform: every line equally likely (True, the default, as in Python's own
      samplers); False weights each line by its bytes, as tavrel-sample does
      without -u.
    replace: pick independently, so that a line may come more than once.
    seed: an int from 0 to 2**64-1 gives the same lines as
      `tavrel-sample -s SEED` with the matching options (-n k, -u, -r,
      --header); None seeds from the system's secure source.
    header: each input's first line is its header: never sampled, returned
      once in the result's .header; every input's must equal the first's.
    text: str lines (True) or bytes (False). Lines are checked to be UTF-8
      and come without their line ends (nor the CR of a CR LF).
    terminator: the end of a line: "\n" (the default), or "\0" for items ended
      by NUL bytes, as find -print0 and sort -z write them (tavrel-sample -z;
      b"\n" and b"\0" are the same). Such an item may hold LFs; no CR is cut
      from it and it is not checked as UTF-8: as str, bytes that are not UTF-8
      are decoded with errors="surrogateescape", as os.fsdecode() decodes a
      file name on a UTF-8 system, so that item.encode("utf-8",
      "surrogateescape") (there os.fsencode(item)) gives its bytes back exactly.
    fastq: sample FASTQ records instead of lines (tavrel-sample --fastq): four
      lines each (@ header, sequence, + line, quality), weighted by their bytes
      with uniform=False. Each record comes as one str (or bytes): its four
      lines joined by "\n", without the last one's LF and without CRs, so that
      record.split("\n") is its lines and "\n".join(sample) + "\n" what the
      command prints. A malformed record raises tavrel.Error (InvalidData).
      Not with header=True, nor with terminator="\0".
    in_order: the lines in the order of the inputs (input by input, then by
      where they start) rather than in the order drawn (tavrel-sample --inorder);
      .sources follows them.

    Raises FileNotFoundError, PermissionError or IsADirectoryError (each also
    a tavrel.Error) and tavrel.Error for the other failures; ValueError or
    TypeError for bad arguments. The GIL is released while lines are read.
    """
    operands = _sources(source)
    if isinstance(k, bool):
        raise TypeError("k must be an int, not bool")
    k = _operator.index(k)
    if k < 0:
        raise ValueError(f"k must be at least 0, not {k}")
    header = _flag("header", header)
    lines, sources, _, head = _tavrel._sample(
        operands, min(k, _MAX_U64), _flag("uniform", uniform), _flag("replace", replace),
        _seed(seed), header, _flag("text", text), _records(terminator, fastq, header), fastq,
        _flag("in_order", in_order))
    return Sample(lines, sources, head)


def line(source, *, seed=None, text=True, terminator="\n", fastq=False):
    r"""Return one random line of source, weighted by its bytes, as `tavrel FILE` picks it.

    source, text, terminator and fastq are as for sample() (with fastq=True,
    one FASTQ record weighted by its bytes); a seed gives the line of
    `tavrel-sample -r -s SEED source` (a byte-weighted pick; with one line asked
    for, with or without replacement is the same distribution), with -z or
    --fastq to match. A source without lines raises tavrel.Error
    (UnexpectedEof, "No lines to pick from").
    """
    picked = _tavrel._sample(_sources(source), 1, False, True, _seed(seed), False,
                             _flag("text", text), _records(terminator, fastq, False), fastq,
                             False)[0]
    return picked[0]


def _one_source(name, source):
    """The operand of a call that reads one input: a path, URL or s3:// address."""
    if not isinstance(source, (str, bytes, _os.PathLike)):
        raise TypeError(f"{name} must be a path (str, bytes or os.PathLike), a URL or an s3:// "
                        f"address, not {type(source).__name__}")
    return _sources(source)[0]


def sample_paired(first, second, k=1, *, replace=False, seed=None, text=True, terminator="\n",
                  fastq=False, in_order=False):
    r"""Return the records of k random record numbers of two inputs, as two lists.

    first, second: the two inputs (a path, URL or s3:// address each; a FIFO
      is read as a pipe), as R1 and R2 of paired reads: the i-th record of the
      first list and the i-th of the second have one record number in their
      inputs. Both are read once, together; their records must be as many.
    k: how many pairs (an int >= 0), uniform over the pairs (each pair as
      likely as any other, whatever its bytes); without replacement distinct,
      and inputs of fewer than k pairs give every pair once.
    replace, seed, text, terminator, fastq and in_order are as for sample();
      a seed gives the records `tavrel-sample --paired -n k -s SEED first
      second -o OUT1 -o OUT2` writes (with -r, -z, --fastq and --inorder to
      match), OUT1's as the first list and OUT2's as the second.

    Raises as sample() does; inputs of other numbers of records raise
    tavrel.Error (InvalidData) naming both counts.
    """
    operands = [_one_source("first", first), _one_source("second", second)]
    if isinstance(k, bool):
        raise TypeError("k must be an int, not bool")
    k = _operator.index(k)
    if k < 0:
        raise ValueError(f"k must be at least 0, not {k}")
    one, two, _ = _tavrel._sample_paired(
        operands, min(k, _MAX_U64), _flag("replace", replace), _seed(seed), _flag("text", text),
        _records(terminator, fastq, False), fastq, _flag("in_order", in_order))
    return one, two


class KeptLines:
    """The iterator of keep_each(): the kept lines in input order.

    It reads ahead in a thread of its own by at most a few MiB of lines; close()
    (or leaving a with block, or dropping the iterator) stops that thread.
    """

    __slots__ = ("_kept",)

    def __init__(self, kept):
        self._kept = kept

    def __iter__(self):
        return self

    def __next__(self):
        if self._kept is None:
            raise StopIteration
        return self._kept.__next__()

    def close(self):
        """Stop reading and free what the iterator holds; later next() ends at once."""
        kept, self._kept = self._kept, None
        if kept is not None:
            kept.close()

    @property
    def sources(self):
        """The names of the inputs read, in order."""
        return [] if self._kept is None else list(self._kept.names)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def keep_each(source, p, *, seed=None, header=False, text=True, terminator="\n"):
    r"""Return an iterator over the lines of source each kept with probability p, in order.

    Every line is kept independently with probability p (a float from 0 to 1),
    whatever its length; the lines between two kept ones are skipped and only
    counted, and the iterator never holds more than a few MiB of kept lines.
    With header=True the first line of the first input comes first, and no
    input's first line is otherwise kept. A seed gives the lines of
    `tavrel-sample -p P -s SEED` (with -z for terminator="\0", which reads
    NUL-ended items as sample() does). An error raises when the iterator
    reaches it, after the lines kept before it.
    """
    operands = _sources(source)
    if isinstance(p, bool) or not isinstance(p, (int, float)):
        raise TypeError(f"p must be a float from 0 to 1, not {type(p).__name__}")
    p = float(p)
    if not 0.0 <= p <= 1.0:
        raise ValueError(f"p must be from 0 to 1, not {p}")
    return KeptLines(_tavrel._KeptLines(operands, p, _seed(seed), _flag("header", header),
                                        _flag("text", text), _terminator(terminator)))
