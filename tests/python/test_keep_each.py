# keep_each()'s iterator: it holds a few MiB of lines at most, whatever the
# input's size (a file larger than the process may map at all), and an
# iterator left early (break, dropped, closed, Ctrl-C) stops its thread and
# closes its input without hanging. The GIL is released while a call waits.
import gc
import hashlib
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import tavrel


def threads_and_files():
    return len(os.listdir("/proc/self/task")), len(os.listdir("/proc/self/fd"))


def settles(before, seconds=10):
    """Whether this process's threads and descriptors come back to `before`."""
    deadline = time.monotonic() + seconds
    while threads_and_files() != before:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def python(code, *args, timeout=300):
    """Runs `code` in a new interpreter that imports the same tavrel."""
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
                          capture_output=True, text=True, env=env, timeout=timeout)


LIMIT = 256 << 20


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    """A file of 384 MiB, 1.5 times the address space the test allows."""
    path = tmp_path_factory.mktemp("big") / "big.txt"
    block = b"".join(b"%d %s\n" % (i, b"x" * (i * 7919 % 200)) for i in range(20000))
    with open(path, "wb") as out:
        for _ in range((384 << 20) // len(block) + 1):
            out.write(block)
    yield path
    path.unlink()


def test_the_iterator_reads_a_file_larger_than_the_memory_limit(command, big):
    assert big.stat().st_size > LIMIT * 1.5
    # The limit is real: the file cannot be read whole under it.
    control = python("""
        import resource, sys
        resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[2]),) * 2)
        try:
            open(sys.argv[1], "rb").read()
        except MemoryError:
            print("MemoryError")
        """, big, LIMIT)
    assert control.stdout == "MemoryError\n", control.stderr
    # Most lines are kept: more bytes than the limit pass through the iterator.
    done = python("""
        import hashlib, resource, sys, tavrel
        resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[2]),) * 2)
        digest, count, size = hashlib.sha256(), 0, 0
        for line in tavrel.keep_each(sys.argv[1], 0.9, seed=9, text=False):
            digest.update(line + b"\\n")
            count += 1
            size += len(line) + 1
        print(count, size, digest.hexdigest())
        """, big, LIMIT)
    assert done.returncode == 0, done.stderr
    count, size, digest = done.stdout.split()
    assert int(size) > LIMIT
    expected = hashlib.sha256()
    with subprocess.Popen([command, "-p", "0.9", "-s", "9", str(big)], stdout=subprocess.PIPE) as run:
        for chunk in iter(lambda: run.stdout.read(1 << 20), b""):
            expected.update(chunk)
    assert run.returncode == 0
    assert digest == expected.hexdigest()


@pytest.mark.parametrize("leave", ["break", "del", "close", "with", "cycle"])
def test_an_iterator_left_early_stops_its_thread_and_closes_its_input(big, leave):
    before = threads_and_files()
    kept = tavrel.keep_each(big, 1.0)
    first = next(kept)
    assert threads_and_files() != before  # its thread and the file
    if leave == "break":
        for line in kept:
            break
        del kept, line
    elif leave == "del":
        del kept
    elif leave == "close":
        kept.close()
        assert threads_and_files() == before  # close() waits for the thread
        assert next(kept, None) is None
    elif leave == "with":
        with kept as again:
            next(again)
        assert threads_and_files() == before
    else:  # held by a reference cycle, freed by the collector
        holder = [kept]
        holder.append(holder)
        del kept, holder
        gc.collect()
    assert first == "0 "
    assert settles(before)


def test_ctrl_c_interrupts_a_wait_for_a_silent_pipe(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    # The writer opens the FIFO and writes nothing: the iterator's thread waits
    # in a read, and the caller in next() until Ctrl-C.
    child = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent("""
            import sys, tavrel
            kept = tavrel.keep_each(sys.argv[1], 1.0)
            print("waiting", flush=True)
            try:
                next(kept)
            except KeyboardInterrupt:
                print("interrupted", flush=True)
            del kept
            print("dropped", flush=True)
            """), str(fifo)],
        stdout=subprocess.PIPE, text=True, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    with open(fifo, "wb") as silent:
        assert child.stdout.readline() == "waiting\n"
        time.sleep(0.2)
        child.send_signal(signal.SIGINT)
        assert child.stdout.readline() == "interrupted\n"
        assert child.stdout.readline() == "dropped\n"
        silent.write(b"late\n")
    assert child.wait(30) == 0


@pytest.mark.parametrize("call", ["sample(fifo, 5)", "keep_each(fifo, 1.0)"])
def test_the_gil_is_released_while_a_call_waits_for_its_input(tmp_path, call):
    # The FIFO's writer is a Python thread: whichever of the two opens it
    # first waits for the other, and the call then waits for the bytes, which
    # the writer needs the GIL to write. A call that held the GIL would wait
    # for ever, so it runs in a child with a time limit.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    done = python(f"""
        import sys, threading, tavrel
        fifo = sys.argv[1]
        def write():
            with open(fifo, "wb") as out:
                out.write(b"a\\nb\\nc\\n")
        writer = threading.Thread(target=write)
        writer.start()
        print(sorted(tavrel.{call}))
        writer.join()
        """, fifo, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "['a', 'b', 'c']\n"
