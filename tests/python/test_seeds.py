# A seed gives the module the lines tavrel-sample prints for it, byte for byte,
# with the matching options, for every kind of input: a file, a FIFO, several
# files, BGZF, zstd seekable, gzip, a URL on nginx and an s3:// prefix on radosgw.
import contextlib
import os

import pytest

import tavrel
from conftest import feeding, run

# Each case: the command's options, and the call of the module that matches them.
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
SEEDS = [7, 2**64 - 1]


def with_header(picked):
    assert picked.header is not None
    return [picked.header, *picked]


@pytest.fixture(params=["file", "fifo", "files", "bgzf", "zstd seekable", "gzip", "url", "s3"])
def source(request, data, tmp_path, monkeypatch):
    """(the operands, a context manager around each run) for one kind of input."""
    kind = request.param
    nothing = contextlib.nullcontext
    if kind == "file":
        return [str(data / "text.txt")], nothing
    if kind == "fifo":
        fifo = tmp_path / "fifo"
        os.mkfifo(fifo)
        text = (data / "text.txt").read_bytes()
        return [str(fifo)], lambda: feeding(fifo, text)
    if kind == "files":
        return [str(data / f"part{i}.txt") for i in (1, 2, 3)], nothing
    if kind in ("bgzf", "zstd seekable", "gzip"):
        suffix = {"bgzf": "bgz", "zstd seekable": "zst", "gzip": "gz"}[kind]
        return [str(data / f"text.txt.{suffix}")], nothing
    if kind == "url":
        return [request.getfixturevalue("nginx") + "/text.txt"], nothing
    prefix, env = request.getfixturevalue("rgw")
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    return [prefix], nothing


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


def test_a_source_list_of_one_is_the_source(data):
    path = data / "text.txt"
    assert tavrel.sample([path], 5, seed=3) == tavrel.sample(path, 5, seed=3)


def test_str_lines_are_the_bytes_decoded(data):
    path = data / "text.txt"
    assert [line.encode() for line in tavrel.sample(path, 50, seed=3)] == \
        tavrel.sample(path, 50, seed=3, text=False)


def test_the_sample_names_the_input_of_each_line(command, data):
    parts = [str(data / f"part{i}.txt") for i in (1, 2, 3)]
    expected, _ = run(command, "-H", "-u", "-n", "30", "-s", "5", *parts)
    picked = tavrel.sample(parts, 30, seed=5)
    assert [f"{name}\t{line}".encode() for name, line in zip(picked.sources, picked)] == expected
    assert len(set(picked.sources)) > 1


def test_without_a_seed_the_lines_differ_from_call_to_call(data):
    path = data / "text.txt"
    draws = {tuple(tavrel.sample(path, 5)) for _ in range(5)}
    assert len(draws) > 1
