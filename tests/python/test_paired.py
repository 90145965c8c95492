# sample_paired(): a seed gives the two lists that tavrel-sample --paired writes
# to its two outputs, for FASTQ records, lines and NUL-ended items, from files,
# gzip and a FIFO; and its failures raise as the other calls' do.
import gzip
import os
import subprocess

import pytest

import tavrel
from conftest import feeding

# Each case: the records (the file of `data` and how its mate is made from
# it), the command's options, and the keywords of the call that match them.
CASES = {
    "fastq": ("reads.fastq", ["--fastq", "-n", "25"], {"k": 25, "fastq": True}),
    "fastq, replaced": ("reads.fastq", ["--fastq", "-r", "-n", "40"],
                        {"k": 40, "fastq": True, "replace": True}),
    "fastq, in order": ("reads.fastq", ["--fastq", "--inorder", "-n", "25"],
                        {"k": 25, "fastq": True, "in_order": True}),
    "fastq, every pair": ("reads.fastq", ["--fastq", "-n", "99999999"],
                          {"k": 99999999, "fastq": True}),
    "lines": ("text.txt", ["-n", "25"], {"k": 25}),
    "items": ("items.bin", ["-z", "-n", "25"], {"k": 25, "terminator": b"\0"}),
}
SEEDS = [7, 2**64 - 1]


def mate_of(records, terminator, fastq):
    """The records of a second input as many as `records`', each different
    from its first: a FASTQ record's sequence reversed, a line's characters,
    an item's bytes."""
    if fastq:
        lines = records.split(b"\n")[:-1]
        for i in range(1, len(lines), 4):
            lines[i] = lines[i].rstrip(b"\r")[::-1] + (b"\r" if lines[i].endswith(b"\r") else b"")
        return b"\n".join(lines) + b"\n"
    items = records.split(terminator)[:-1]
    if terminator == b"\0":
        return b"".join(item[::-1] + terminator for item in items)
    return b"".join(_reversed_line(line) + terminator for line in items)


def _reversed_line(line):
    """A text line's characters reversed, its CR kept at its end."""
    cr = b"\r" if line.endswith(b"\r") else b""
    return line.removesuffix(b"\r").decode()[::-1].encode() + cr


@pytest.fixture(params=["file", "gzip", "fifo"])
def pair(request, data, tmp_path):
    """(the two operands, a context manager around each run, the records' name) per kind."""
    def make(name, terminator, fastq):
        first = (data / name).read_bytes()
        second = mate_of(first, terminator, fastq)
        if request.param == "file":
            (tmp_path / "r2").write_bytes(second)
            return [str(data / name), str(tmp_path / "r2")], lambda: _nothing()
        if request.param == "gzip":
            (tmp_path / "r1.gz").write_bytes(gzip.compress(first, mtime=0))
            (tmp_path / "r2.gz").write_bytes(gzip.compress(second, mtime=0))
            return [str(tmp_path / "r1.gz"), str(tmp_path / "r2.gz")], lambda: _nothing()
        (tmp_path / "r2").write_bytes(second)
        fifo = tmp_path / "fifo"
        os.mkfifo(fifo)
        return [str(fifo), str(tmp_path / "r2")], lambda: feeding(fifo, first)
    return make


class _nothing:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("seed", SEEDS)
def test_a_seed_gives_the_commands_pairs(command, pair, tmp_path, case, seed):
    name, options, keywords = CASES[case]
    fastq = keywords.get("fastq", False)
    terminator = keywords.get("terminator", b"\n")
    operands, around = pair(name, terminator, fastq)
    outputs = [tmp_path / "out1", tmp_path / "out2"]
    with around():
        done = subprocess.run([command, "--paired", *options, "-s", str(seed), *operands,
                               "-o", str(outputs[0]), "-o", str(outputs[1])],
                              capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    with around():
        first, second = tavrel.sample_paired(*operands, seed=seed, text=False, **keywords)
    end = b"\n" if fastq else terminator
    assert b"".join(record + end for record in first) == outputs[0].read_bytes()
    assert b"".join(record + end for record in second) == outputs[1].read_bytes()
    assert len(first) == len(second) > 0
    if fastq:  # the same read of both inputs, each its own
        assert [r.split(b"\n")[0] for r in first] == [r.split(b"\n")[0] for r in second]
        assert first != second


def test_str_records_are_the_bytes_decoded(data, tmp_path):
    (tmp_path / "r2").write_bytes(mate_of((data / "reads.fastq").read_bytes(), b"\n", True))
    as_bytes = tavrel.sample_paired(data / "reads.fastq", tmp_path / "r2", 10, seed=3,
                                    fastq=True, text=False)
    as_str = tavrel.sample_paired(str(data / "reads.fastq"), str(tmp_path / "r2"), 10, seed=3,
                                  fastq=True)
    assert as_str == tuple([r.decode() for r in records] for records in as_bytes)


def test_inputs_of_other_counts_raise_the_commands_error(command, data, tmp_path):
    done = subprocess.run([command, "--paired", "-n", "3", str(data / "text.txt"),
                           str(data / "part1.txt"), "-o", str(tmp_path / "a"), "-o",
                           str(tmp_path / "b")], capture_output=True, timeout=120)
    assert done.returncode == 1
    with pytest.raises(tavrel.Error) as raised:
        tavrel.sample_paired(str(data / "text.txt"), str(data / "part1.txt"), 3, seed=1)
    assert raised.value.kind == "InvalidData"
    assert "Error: " + raised.value.message + "\n" == done.stderr.decode()
    # Each file begins with a header line, which --paired counts as a record.
    assert "holds 30001 and" in raised.value.message and raised.value.message.endswith("holds 1001\" }")


def test_a_missing_input_raises_file_not_found(data, tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        tavrel.sample_paired(data / "text.txt", tmp_path / "absent", 3)
    assert isinstance(raised.value, tavrel.Error)
    assert raised.value.filename == str(tmp_path / "absent")


@pytest.mark.parametrize("arguments, keywords, error", [
    ((["a", "b"], "c"), {}, TypeError),
    (("a", 3), {}, TypeError),
    (("a", "b", -1), {}, ValueError),
    (("a", "b", True), {}, TypeError),
    (("a", "b"), {"seed": -1}, ValueError),
    (("a", "b"), {"fastq": True, "terminator": "\0"}, ValueError),
    (("a", "b"), {"terminator": "\r"}, ValueError),
    (("", "b"), {}, ValueError),
])
def test_bad_arguments_raise_before_any_input_is_read(arguments, keywords, error):
    with pytest.raises(error):
        tavrel.sample_paired(*arguments, **keywords)
