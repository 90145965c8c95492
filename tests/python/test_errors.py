# The exceptions of the module: FileNotFoundError, PermissionError and
# IsADirectoryError where Python has one for the failure, tavrel.Error (an
# OSError) for the rest, each carrying tavrel-sample's message for it; and
# ValueError or TypeError for arguments out of range or of the wrong type.
import errno
import gzip
import math
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import pytest

import tavrel
from conftest import run


def raised(call):
    with pytest.raises(tavrel.Error) as caught:
        call()
    return caught.value


@pytest.fixture
def not_utf8(tmp_path):
    path = tmp_path / "latin1.txt"
    path.write_bytes(b"".join(b"line %d\n" % i for i in range(2000)) + b"caf\xe9\n" + b"end\n")
    return path


# Each case: the operands (made in tmp_path), the options of both, the Python
# class expected, the kind and errno, and whether the input is named.
def missing(tmp_path):
    return [str(tmp_path / "missing.txt")]


def directory(tmp_path):
    return [str(tmp_path)]


def missing_of_two(tmp_path):
    (tmp_path / "here.txt").write_text("a\n")
    return [str(tmp_path / "here.txt"), str(tmp_path / "missing.txt")]


CASES = [
    (missing, FileNotFoundError, "NotFound", errno.ENOENT),
    (directory, IsADirectoryError, "Other", errno.EISDIR),
    (missing_of_two, FileNotFoundError, "NotFound", errno.ENOENT),
]


@pytest.mark.parametrize("make, cls, kind, code", CASES, ids=["missing", "directory", "one of two"])
@pytest.mark.parametrize("keep", [False, True], ids=["sample", "keep_each"])
def test_an_os_error_raises_its_python_class_with_the_commands_message(
        command, tmp_path, make, cls, kind, code, keep):
    operands = make(tmp_path)
    _, message = run(command, *(["-p", "0.5"] if keep else ["-n", "3"]), *operands)
    source = operands if len(operands) > 1 else operands[0]
    call = (lambda: list(tavrel.keep_each(source, 0.5))) if keep else (lambda: tavrel.sample(source, 3))
    error = raised(call)
    assert isinstance(error, cls) and isinstance(error, OSError)
    assert (error.kind, error.errno, error.strerror) == (kind, code, os.strerror(code))
    assert error.message == str(error) == message
    assert error.input == error.filename == operands[-1]
    assert message.startswith(operands[-1] + ": ") == (len(operands) > 1)


DENIED = """
import os, subprocess, sys
if os.geteuid() == 0:
    os.setgid(65534)
    os.setuid(65534)
import tavrel
command, path = sys.argv[1:]
said = subprocess.run([command, path], capture_output=True, text=True).stderr
try:
    tavrel.sample(path)
except PermissionError as error:
    print(type(error).__name__, error.kind, error.errno, error.message == said.removeprefix("Error: ").strip())
"""


def test_a_denied_file_raises_permission_error(command):
    # Root reads a file of mode 000: as root, the child becomes nobody, with the
    # module and the command copied where nobody reaches them.
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        folder.chmod(0o755)
        shutil.copytree(pathlib.Path(tavrel.__file__).parent, folder / "tavrel")
        shutil.copy(command, folder / "tavrel-sample")
        denied = folder / "denied.txt"
        denied.write_text("a\n")
        denied.chmod(0)
        done = subprocess.run([sys.executable, "-c", DENIED, str(folder / "tavrel-sample"), str(denied)],
                              capture_output=True, text=True, env={**os.environ, "PYTHONPATH": str(folder)},
                              timeout=60)
    assert done.stdout == f"PermissionDeniedError PermissionDenied {errno.EACCES} True\n", done.stderr


def test_a_forbidden_url_raises_permission_error(command, nginx):
    url = nginx + "/forbidden/text.txt"
    _, message = run(command, url)
    error = raised(lambda: tavrel.line(url))
    assert isinstance(error, PermissionError)
    assert (error.kind, error.errno, error.input, error.message) == (
        "PermissionDenied", None, url, message)
    assert "403" in message


def test_a_missing_url_raises_file_not_found(command, nginx):
    url = nginx + "/missing.txt"
    _, message = run(command, "-u", url)
    error = raised(lambda: tavrel.sample(url))
    assert isinstance(error, FileNotFoundError)
    assert (error.kind, error.errno, error.message) == ("NotFound", None, message)


def test_a_line_that_is_not_utf8_raises_tavrel_error(command, not_utf8):
    _, message = run(command, "-u", "-n", "999999", "-s", "1", str(not_utf8))
    error = raised(lambda: tavrel.sample(not_utf8, 999999, seed=1))
    assert type(error) is tavrel.Error
    assert (error.errno, error.message) == (None, message)
    assert f"kind: {error.kind}," in message


# Malformed FASTQ records, each a tavrel.Error naming the input and the
# record's offset, as the command's error line does, in the probing of a file
# and in the pass over a stream.
MALFORMED_FASTQ = {
    "quality of another length": b"@r1\nACGT\n+\nIIII\n@r2\nACGT\n+\nII\n",
    "no + line": b"@r1\nACGT\n+\nIIII\n@r2\nACGT\n-\nIIII\n",
    "cut short": b"@r1\nACGT\n+\nIIII\n@r2\nACGT\n",
}


@pytest.mark.parametrize("name", MALFORMED_FASTQ)
@pytest.mark.parametrize("kind", ["file", "gzip"])
def test_a_malformed_fastq_record_raises_the_commands_error(command, tmp_path, name, kind):
    path = tmp_path / "reads.fastq"
    text = MALFORMED_FASTQ[name]
    path.write_bytes(gzip.compress(text) if kind == "gzip" else text)
    _, message = run(command, "--fastq", "-u", "-n", "5", "-s", "1", str(path))
    assert "FASTQ record" in message and message.startswith(f"{path}: ")
    error = raised(lambda: tavrel.sample(path, 5, seed=1, fastq=True))
    assert type(error) is tavrel.Error
    assert (error.kind, error.input, error.message) == ("InvalidData", str(path), message)


def test_keep_each_gives_the_lines_before_its_failure_then_raises(command, not_utf8):
    # Every line kept: a line skipped is only counted, never checked.
    expected, message = run(command, "-p", "1", "-s", "3", str(not_utf8))
    kept = tavrel.keep_each(not_utf8, 1, seed=3, text=False)
    got = []
    with pytest.raises(tavrel.Error) as caught:
        for line in kept:
            got.append(line)
    assert len(got) == 2000 and got == expected
    assert type(caught.value) is tavrel.Error and caught.value.message == message
    assert next(kept, None) is None


def test_no_lines_to_pick_from_is_the_commands_error(command, tmp_path):
    empty = tmp_path / "empty.txt"
    empty.write_bytes(b"")
    _, message = run(command, "-r", str(empty))
    for call in (lambda: tavrel.line(empty), lambda: tavrel.sample([], 1, replace=True)):
        error = raised(call)
        assert (error.kind, error.input, error.message) == ("UnexpectedEof", None, message)
    assert tavrel.sample(empty, 5) == [] and tavrel.sample([], 5) == []


def test_an_s3_prefix_that_cannot_be_listed_names_it(command, rgw, monkeypatch):
    prefix, env = rgw
    env = {**env, "AWS_SECRET_ACCESS_KEY": "wrong"}
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    _, message = run(command, prefix, env=os.environ.copy())
    error = raised(lambda: tavrel.sample(prefix))
    assert isinstance(error, PermissionError)
    assert (error.input, error.message) == (prefix, message)
    assert message.startswith(prefix + ": ")


def test_an_error_survives_pickling(tmp_path):
    import pickle
    error = raised(lambda: tavrel.sample(tmp_path / "missing"))
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error)
    assert (copy.kind, copy.errno, copy.input, copy.message) == (
        error.kind, error.errno, error.input, error.message)


BAD_ARGUMENTS = [
    (lambda p: tavrel.sample(p, -1), ValueError),
    (lambda p: tavrel.sample(p, 2.0), TypeError),
    (lambda p: tavrel.sample(p, "3"), TypeError),
    (lambda p: tavrel.sample(p, True), TypeError),
    (lambda p: tavrel.sample(p, seed=-1), ValueError),
    (lambda p: tavrel.sample(p, seed=2**64), ValueError),
    (lambda p: tavrel.sample(p, seed="1"), TypeError),
    (lambda p: tavrel.sample(p, seed=1.0), TypeError),
    (lambda p: tavrel.sample(p, uniform="yes"), TypeError),
    (lambda p: tavrel.sample(3), TypeError),
    (lambda p: tavrel.sample([p, 3]), TypeError),
    (lambda p: tavrel.sample(""), ValueError),
    (lambda p: tavrel.sample("a\0b"), ValueError),
    (lambda p: tavrel.line(p, seed=2**64), ValueError),
    (lambda p: tavrel.keep_each(p, 1.5), ValueError),
    (lambda p: tavrel.keep_each(p, -0.1), ValueError),
    (lambda p: tavrel.keep_each(p, math.nan), ValueError),
    (lambda p: tavrel.keep_each(p, "0.5"), TypeError),
    (lambda p: tavrel.keep_each(p, 0.5, seed=-1), ValueError),
    # The records: a terminator is an LF or a NUL, and FASTQ records are
    # neither NUL-ended nor under a header, as the command's options exclude.
    (lambda p: tavrel.sample(p, terminator="\r"), ValueError),
    (lambda p: tavrel.sample(p, terminator="\0\0"), ValueError),
    (lambda p: tavrel.sample(p, terminator=""), ValueError),
    (lambda p: tavrel.sample(p, terminator=0), TypeError),
    (lambda p: tavrel.sample(p, terminator=None), TypeError),
    (lambda p: tavrel.line(p, terminator=b"\r\n"), ValueError),
    (lambda p: tavrel.keep_each(p, 0.5, terminator="x"), ValueError),
    (lambda p: tavrel.keep_each(p, 0.5, terminator=10), TypeError),
    (lambda p: tavrel.sample(p, fastq=1), TypeError),
    (lambda p: tavrel.sample(p, fastq=True, terminator="\0"), ValueError),
    (lambda p: tavrel.sample(p, fastq=True, header=True), ValueError),
    (lambda p: tavrel.line(p, fastq=True, terminator=b"\0"), ValueError),
    (lambda p: tavrel.line(p, fastq="yes"), TypeError),
    (lambda p: tavrel.sample(p, in_order=1), TypeError),
]


@pytest.mark.parametrize("call, cls", BAD_ARGUMENTS)
def test_a_bad_argument_raises_before_any_read(tmp_path, call, cls):
    # The path does not exist: an argument checked after opening it would raise FileNotFoundError.
    with pytest.raises(cls):
        call(pathlib.Path(tmp_path / "missing.txt"))


def test_a_terminator_is_checked_without_comparing_str_and_bytes(data):
    # python -bb makes a comparison of str and bytes an error.
    code = ("import sys, tavrel\n"
            "items, lines = sys.argv[1:]\n"
            "for t, path in (('\\0', items), (b'\\0', items), ('\\n', lines), (b'\\n', lines)):\n"
            "    assert len(tavrel.sample(path, 3, seed=1, terminator=t)) == 3\n"
            "for t in ('\\r', b'\\r'):\n"
            "    try:\n"
            "        tavrel.sample(lines, terminator=t)\n"
            "    except ValueError:\n"
            "        pass\n"
            "print('checked')\n")
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    done = subprocess.run([sys.executable, "-bb", "-c", code, str(data / "items.bin"),
                           str(data / "part1.txt")],
                          capture_output=True, text=True, env=env, timeout=60)
    assert done.stdout == "checked\n", done.stderr


def test_the_extreme_arguments_are_taken(data):
    path = data / "text.txt"
    assert len(tavrel.sample(path, 2**70, seed=2**64 - 1)) == 30001
    assert list(tavrel.keep_each(path, 0, seed=0)) == []
    assert len(list(tavrel.keep_each(path, 1))) == 30001
    assert len(tavrel.sample(path, 0)) == 0
