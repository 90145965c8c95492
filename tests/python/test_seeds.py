# A seed gives the module the lines tavrel-sample prints for it, byte for byte,
# with the matching options, for every kind of input: a file, a FIFO, several
# files, BGZF, zstd seekable, gzip, a URL on nginx and an s3:// prefix on radosgw;
# and so do the records (NUL-ended items, FASTQ records, picks in input order).
import contextlib
import os

import pytest

import tavrel
from conftest import feeding, run

# Each case: the command's options, and the call of the module that matches
# them, over the lines of text.txt; RECORD_CASES over other records.
CASES = {
    "uniform": (["-u", "-n", "25"], lambda src, seed: tavrel.sample(src, 25, seed=seed, text=False)),
    "by bytes": (["-n", "25"],
                 lambda src, seed: tavrel.sample(src, 25, uniform=False, seed=seed, text=False)),
    "uniform, replaced": (["-u", "-r", "-n", "40"],
                          lambda src, seed: tavrel.sample(src, 40, replace=True, seed=seed,
                                                          text=False)),
    "by bytes, replaced": (["-r", "-n", "40"],
                           lambda src, seed: tavrel.sample(src, 40, uniform=False, replace=True,
                                                           seed=seed, text=False)),
    "header": (["--header", "-u", "-n", "10"],
               lambda src, seed: with_header(tavrel.sample(src, 10, header=True, seed=seed,
                                                           text=False))),
    "every line": (["-u", "-n", "99999999"],
                   lambda src, seed: tavrel.sample(src, 99999999, seed=seed, text=False)),
    "line": (["-r"], lambda src, seed: [tavrel.line(src, seed=seed, text=False)]),
    "keep each": (["-p", "0.01"],
                  lambda src, seed: list(tavrel.keep_each(src, 0.01, seed=seed, text=False))),
    "keep each, header": (["-p", "0.002", "--header"],
                          lambda src, seed: list(tavrel.keep_each(src, 0.002, seed=seed,
                                                                  header=True, text=False))),
}

# Each case: the records read (items.bin's NUL-ended items or reads.fastq's
# FASTQ records, else text.txt's lines), the command's options and the call.
Z = b"\0"
RECORD_CASES = {
    "items, uniform": ("items", ["-z", "-u", "-n", "25"],
                       lambda src, seed: tavrel.sample(src, 25, seed=seed, text=False,
                                                       terminator=Z)),
    "items, by bytes, replaced": ("items", ["-z", "-r", "-n", "40"],
                                  lambda src, seed: tavrel.sample(src, 40, uniform=False,
                                                                  replace=True, seed=seed,
                                                                  text=False, terminator=Z)),
    "items, every one": ("items", ["-z", "-u", "-n", "99999999"],
                         lambda src, seed: tavrel.sample(src, 99999999, seed=seed, text=False,
                                                         terminator="\0")),
    "items, header": ("items", ["-z", "--header", "-u", "-n", "10"],
                      lambda src, seed: with_header(tavrel.sample(src, 10, header=True, seed=seed,
                                                                  text=False, terminator=Z))),
    "items, line": ("items", ["-z", "-r"],
                    lambda src, seed: [tavrel.line(src, seed=seed, text=False, terminator=Z)]),
    "items, keep each": ("items", ["-z", "-p", "0.01"],
                         lambda src, seed: list(tavrel.keep_each(src, 0.01, seed=seed, text=False,
                                                                 terminator=Z))),
    "fastq, uniform": ("reads", ["--fastq", "-u", "-n", "25"],
                       lambda src, seed: tavrel.sample(src, 25, seed=seed, text=False, fastq=True)),
    "fastq, by bytes": ("reads", ["--fastq", "-n", "25"],
                        lambda src, seed: tavrel.sample(src, 25, uniform=False, seed=seed,
                                                        text=False, fastq=True)),
    "fastq, uniform, replaced": ("reads", ["--fastq", "-u", "-r", "-n", "40"],
                                 lambda src, seed: tavrel.sample(src, 40, replace=True, seed=seed,
                                                                 text=False, fastq=True)),
    "fastq, every record": ("reads", ["--fastq", "-u", "-n", "99999999"],
                            lambda src, seed: tavrel.sample(src, 99999999, seed=seed, text=False,
                                                            fastq=True)),
    "fastq, line": ("reads", ["--fastq", "-r"],
                    lambda src, seed: [tavrel.line(src, seed=seed, text=False, fastq=True)]),
    "in order": ("lines", ["--inorder", "-u", "-n", "25"],
                 lambda src, seed: tavrel.sample(src, 25, seed=seed, text=False, in_order=True)),
    "in order, by bytes, replaced": ("lines", ["--inorder", "-r", "-n", "40"],
                                     lambda src, seed: tavrel.sample(src, 40, uniform=False,
                                                                     replace=True, seed=seed,
                                                                     text=False, in_order=True)),
    "in order, items": ("items", ["--inorder", "-z", "-n", "25"],
                        lambda src, seed: tavrel.sample(src, 25, uniform=False, seed=seed,
                                                        text=False, terminator=Z, in_order=True)),
    "in order, fastq": ("reads", ["--inorder", "--fastq", "-u", "-n", "25"],
                        lambda src, seed: tavrel.sample(src, 25, seed=seed, text=False,
                                                        fastq=True, in_order=True)),
}
SEEDS = [7, 2**64 - 1]
KINDS = ["file", "fifo", "files", "bgzf", "zstd seekable", "gzip", "url", "s3"]
# The files of each kind of record: the whole, its parts and its compressed forms.
RECORDS = {"lines": ("text.txt", "part{}.txt"), "items": ("items.bin", "part{}.items.bin"),
           "reads": ("reads.fastq", "part{}.reads.fastq")}


def with_header(picked):
    assert picked.header is not None
    return [picked.header, *picked]


def operands_of(kind, records, request, data, tmp_path, monkeypatch):
    """(the operands, a context manager around each run) for one kind of input,
    of `records` (a key of RECORDS)."""
    whole, part = RECORDS[records]
    nothing = contextlib.nullcontext
    if kind == "file":
        return [str(data / whole)], nothing
    if kind == "fifo":
        fifo = tmp_path / "fifo"
        os.mkfifo(fifo)
        text = (data / whole).read_bytes()
        return [str(fifo)], lambda: feeding(fifo, text)
    if kind == "files":
        return [str(data / part.format(i)) for i in (1, 2, 3)], nothing
    if kind in ("bgzf", "zstd seekable", "gzip"):
        suffix = {"bgzf": "bgz", "zstd seekable": "zst", "gzip": "gz"}[kind]
        return [str(data / f"{whole}.{suffix}")], nothing
    if kind == "url":
        return [request.getfixturevalue("nginx") + "/" + whole], nothing
    prefix, env = request.getfixturevalue("rgw")
    if records != "lines":
        prefix = request.getfixturevalue("rgw_records")[whole]
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    return [prefix], nothing


@pytest.fixture(params=KINDS)
def source(request, data, tmp_path, monkeypatch):
    """(the operands, a context manager around each run) for one kind of input."""
    return operands_of(request.param, "lines", request, data, tmp_path, monkeypatch)


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("seed", SEEDS)
def test_a_seed_gives_the_commands_lines(command, source, case, seed):
    operands, around = source
    options, call = CASES[case]
    with around():
        expected, error = run(command, *options, "-s", str(seed), *operands, env=os.environ.copy())
    assert error == ""
    assert expected, "the case picks no line: it would not tell the two apart"
    with around():
        got = call(operands if len(operands) > 1 else operands[0], seed)
    assert got == expected


@pytest.mark.parametrize("case", RECORD_CASES)
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("seed", SEEDS)
def test_a_seed_gives_the_commands_records(command, request, data, tmp_path, monkeypatch, kind,
                                           case, seed):
    records, options, call = RECORD_CASES[case]
    operands, around = operands_of(kind, records, request, data, tmp_path, monkeypatch)
    terminator = b"\0" if records == "items" else b"\n"
    with around():
        expected, error = run(command, *options, "-s", str(seed), *operands, env=os.environ.copy(),
                              terminator=terminator)
    assert error == ""
    assert expected, "the case picks no record: it would not tell the two apart"
    with around():
        got = call(operands if len(operands) > 1 else operands[0], seed)
    if records == "reads":
        # Each record is its four lines, joined by LFs, as the command prints them.
        assert all(record.count(b"\n") == 3 for record in got)
        got = [line for record in got for line in record.split(b"\n")]
    assert got == expected


def test_a_source_list_of_one_is_the_source(data):
    path = data / "text.txt"
    assert tavrel.sample([path], 5, seed=3) == tavrel.sample(path, 5, seed=3)


def test_str_lines_are_the_bytes_decoded(data):
    path = data / "text.txt"
    assert [line.encode() for line in tavrel.sample(path, 50, seed=3)] == \
        tavrel.sample(path, 50, seed=3, text=False)


def test_str_items_keep_the_bytes_that_are_not_utf8_as_surrogates(data):
    # The command never checks NUL-ended items (file names need not be UTF-8):
    # decoded as os.fsdecode() decodes names, each encodes back to its bytes.
    path = data / "items.bin"
    items = tavrel.sample(path, 99999999, seed=3, terminator="\0")
    raw = tavrel.sample(path, 99999999, seed=3, terminator="\0", text=False)
    assert [item.encode("utf-8", "surrogateescape") for item in items] == raw
    assert [os.fsencode(item) for item in items] == raw
    assert any(b"\xff" in item for item in raw) and any("\udcff" in item for item in items)
    assert any(b"\n" in item for item in raw)
    for item in tavrel.keep_each(path, 0.05, seed=4, terminator="\0"):
        assert os.fsdecode(os.fsencode(item)) == item


def test_str_fastq_records_are_their_four_lines(command, data):
    path = data / "reads.fastq"
    expected, _ = run(command, "--fastq", "-n", "20", "-s", "9", str(path))
    records = tavrel.sample(path, 20, uniform=False, seed=9, fastq=True)
    assert ("\n".join(records) + "\n").encode() == b"\n".join(expected) + b"\n"
    for record in records:
        header, sequence, plus, quality = record.split("\n")
        assert header.startswith("@") and plus.startswith("+") and len(sequence) == len(quality)
        assert "\r" not in record


@pytest.mark.parametrize("in_order", [False, True], ids=["as drawn", "in order"])
def test_the_sample_names_the_input_of_each_line(command, data, in_order):
    parts = [str(data / f"part{i}.txt") for i in (1, 2, 3)]
    expected, _ = run(command, "-H", "-u", "-n", "30", "-s", "5", *(["--inorder"] * in_order),
                      *parts)
    picked = tavrel.sample(parts, 30, seed=5, in_order=in_order)
    assert [f"{name}\t{line}".encode() for name, line in zip(picked.sources, picked)] == expected
    assert len(set(picked.sources)) > 1
    assert (picked.sources == sorted(picked.sources)) == in_order


def test_without_a_seed_the_lines_differ_from_call_to_call(data):
    path = data / "text.txt"
    draws = {tuple(tavrel.sample(path, 5)) for _ in range(5)}
    assert len(draws) > 1
