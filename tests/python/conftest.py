# The fixtures of the Python module's tests: the command tavrel-sample the
# module is compared with, the inputs of every kind made from one text, and the
# servers (nginx, radosgw) on free loopback ports. A server that cannot start
# skips its tests at once, saying why, except under CI=true, where it fails them.
import contextlib
import gzip
import os
import pathlib
import random
import shutil
import socket
import subprocess
import threading
import time

import pytest

import tavrel

ROOT = pathlib.Path(__file__).resolve().parents[2]


def unavailable(reason):
    """Skips the test, or fails it under CI=true, where every server must run."""
    if os.environ.get("CI") == "true":
        pytest.fail(f"{reason} (CI=true: a server that cannot start fails its tests)")
    pytest.skip(reason)


def pytest_report_header(config):
    return f"tavrel module: {tavrel.__file__}"


def pytest_sessionstart(session):
    # TAVREL_MODULE_DIR names where the module must come from (the build, or the
    # installed package), so that a run never tests another copy by mistake.
    expected = os.environ.get("TAVREL_MODULE_DIR")
    found = pathlib.Path(tavrel.__file__).resolve().parent
    if expected and found != pathlib.Path(expected).resolve():
        raise pytest.UsageError(f"tavrel was imported from {found}, not {expected}")


@pytest.fixture(scope="session")
def command():
    """The path of tavrel-sample: $TAVREL_SAMPLE, else the release build's."""
    path = os.environ.get("TAVREL_SAMPLE") or str(ROOT / "build/release/tavrel-sample")
    if not os.access(path, os.X_OK):
        unavailable(f"no tavrel-sample at {path} (set TAVREL_SAMPLE)")
    return path


def run(command, *args, env=None, terminator=b"\n"):
    """The command's lines (bytes; its items ended by `terminator`) and its
    error line, without "Error: "."""
    done = subprocess.run([command, *args], capture_output=True, env=env, timeout=120)
    lines = done.stdout.split(terminator)
    assert lines[-1] == b""
    error = done.stderr.decode().removeprefix("Error: ").removesuffix("\n")
    assert (done.returncode == 0) == (error == ""), done.stderr
    return lines[:-1], error


HEADER = "id\tname\tvalue"


def text_lines(count, seed):
    """Lines of every length from 0 to a few hundred bytes, some not ASCII, some ending in CR LF."""
    draw = random.Random(seed)
    words = ["apple", "Zürich", "naïve", "日本語", "x", "", "quite a long word indeed", "🙂"]
    lines = []
    for i in range(count):
        body = " ".join(draw.choice(words) for _ in range(draw.choice([0, 1, 3, 10, 40])))
        lines.append(f"{i}\t{body}" + ("\r" if draw.random() < 0.1 else ""))
    return lines


def write_text(path, lines):
    path.write_bytes(("\n".join([HEADER, *lines]) + "\n").encode())
    return path


def nul_items(count, seed):
    """NUL-ended items as find -print0 writes names: some empty, some holding
    LFs, CR LFs and bytes that are not UTF-8."""
    draw = random.Random(seed)
    parts = [b"dir/", b"file", b".txt", b"\n", b"\r\n", b"caf\xe9", b"\xff\xfe", "日本".encode(), b" "]
    return [b"%d " % i + b"".join(draw.choice(parts) for _ in range(draw.choice([0, 1, 4, 12])))
            if draw.random() < 0.97 else b"" for i in range(count)]


def fastq_records(count, seed):
    """FASTQ records of every length from 1 to a few hundred bases, their
    quality lines starting with @ or + now and then, a few ending in CR LF."""
    draw = random.Random(seed)
    records = []
    for i in range(count):
        length = draw.choice([1, 2, 5, 30, 100, 300])
        sequence = "".join(draw.choice("ACGTN") for _ in range(length))
        quality = "".join(draw.choice("!#+5@AIJ") for _ in range(length))
        plus = draw.choice(["+", f"+read{i}"])
        end = "\r\n" if draw.random() < 0.05 else "\n"
        records.append(end.join([f"@read{i} length={length}", sequence, plus, quality]) + end)
    return records


@pytest.fixture(scope="session")
def data(tmp_path_factory):
    """The folder of the inputs, each beginning with HEADER: text.txt, its
    BGZF, zstd seekable and gzip forms, and part1..part3.txt, three parts of it;
    and the records, items.bin and reads.fastq, in the same forms."""
    folder = tmp_path_factory.mktemp("inputs")
    lines = text_lines(30000, 1)
    text = write_text(folder / "text.txt", lines)
    for i, (start, end) in enumerate([(0, 1000), (1000, 21000), (21000, 30000)], 1):
        write_text(folder / f"part{i}.txt", lines[start:end])
    tools = {"bgzip": "tabix", "zstd": "zstd"}
    for tool, package in tools.items():
        if shutil.which(tool) is None:
            pytest.fail(f"{tool} is not installed (the package {package}, in the tests' line)")
    with open(folder / "text.txt.bgz", "wb") as out:
        subprocess.run(["bgzip", "-c", str(text)], stdout=out, check=True)
    subprocess.run([str(ROOT / "tools/zstd-seekable"), "--frame-size=64K", str(text),
                    str(folder / "text.txt.zst")], check=True)
    (folder / "text.txt.gz").write_bytes(gzip.compress(text.read_bytes(), mtime=0))
    # The records: items.bin of NUL-ended items (HEADER the first, of each
    # part too) and reads.fastq of FASTQ records, each with its three parts and
    # its compressed forms.
    items = nul_items(20000, 2)
    reads = fastq_records(6000, 3)
    records = {"items.bin": (HEADER.encode() + b"\0", [item + b"\0" for item in items]),
               "reads.fastq": (b"", [record.encode() for record in reads])}
    for name, (head, pieces) in records.items():
        whole = folder / name
        whole.write_bytes(head + b"".join(pieces))
        third = len(pieces) // 3
        for i, (start, end) in enumerate([(0, third // 10), (third // 10, 2 * third),
                                          (2 * third, len(pieces))], 1):
            (folder / f"part{i}.{name}").write_bytes(head + b"".join(pieces[start:end]))
        with open(folder / f"{name}.bgz", "wb") as out:
            subprocess.run(["bgzip", "-c", str(whole)], stdout=out, check=True)
        subprocess.run([str(ROOT / "tools/zstd-seekable"), "--frame-size=64K", str(whole),
                        str(folder / f"{name}.zst")], check=True)
        (folder / f"{name}.gz").write_bytes(gzip.compress(whole.read_bytes(), mtime=0))
    return folder


@contextlib.contextmanager
def feeding(fifo, data):
    """A thread writing `data` into the FIFO `fifo` once a reader opens it."""
    def write():
        with open(fifo, "wb") as out:
            with contextlib.suppress(BrokenPipeError):
                out.write(data)

    writer = threading.Thread(target=write)
    writer.start()
    try:
        yield
    finally:
        # A reader that failed before opening the FIFO leaves the writer waiting.
        if writer.is_alive():
            with contextlib.suppress(OSError):
                fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                writer.join(5)
                os.close(fd)
        writer.join()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


@pytest.fixture(scope="session")
def nginx(data, tmp_path_factory):
    """http://127.0.0.1:PORT serving the inputs' folder (ranges too), with
    /forbidden/ answering 403; once for the session."""
    if not os.access("/usr/sbin/nginx", os.X_OK):
        unavailable("nginx is not installed (the package nginx-light, in the tests' line)")
    folder = tmp_path_factory.mktemp("nginx")
    port = free_port()
    temps = "".join(f"  {t}_temp_path {folder}/{t};\n"
                    for t in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    (folder / "nginx.conf").write_text(
        "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        f"pid {folder}/nginx.pid;\nerror_log {folder}/error.log;\n"
        "events { worker_connections 1024; }\n"
        f"http {{\n  access_log {folder}/access.log;\n{temps}"
        f"  server {{\n    listen 127.0.0.1:{port};\n    root {data};\n"
        "    location /forbidden/ { return 403; }\n  }\n}\n")
    server = subprocess.Popen(["/usr/sbin/nginx", "-p", str(folder), "-c", str(folder / "nginx.conf")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        for _ in range(500):
            if accepts(port):
                break
            if server.poll() is not None:
                unavailable(f"nginx exited with status {server.returncode} before it took "
                            f"connections: {server.stderr.read().decode().strip()}")
            time.sleep(0.01)
        else:
            unavailable("nginx took no connections in 5 s")
        yield f"http://127.0.0.1:{port}"
    finally:
        server.terminate()
        server.wait()


def put_object(server, path, key):
    """Uploads the file `path` as `key` of the bucket of `server` (rgw-start's env file)."""
    subprocess.run(["curl", "-sf", "-o", "/dev/null", "-T", str(path),
                    "--aws-sigv4", "aws:amz:us-east-1:s3", "--user",
                    f"{server['RGW_ACCESS_KEY']}:{server['RGW_SECRET_KEY']}",
                    "-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD",
                    f"{server['RGW_ENDPOINT']}/{server['RGW_BUCKET']}/{key}"], check=True)


@pytest.fixture(scope="session")
def rgw_records(rgw, data):
    """The prefixes of the records' parts on the bucket of `rgw`, by the name of
    their whole file: python-items.bin/ holds part1..3.items.bin, and so on."""
    prefix, env = rgw
    server = {"RGW_ACCESS_KEY": env["AWS_ACCESS_KEY_ID"], "RGW_SECRET_KEY": env["AWS_SECRET_ACCESS_KEY"],
              "RGW_ENDPOINT": env["AWS_ENDPOINT_URL"], "RGW_BUCKET": prefix.split("/")[2]}
    prefixes = {}
    for whole in ("items.bin", "reads.fastq"):
        for i in (1, 2, 3):
            put_object(server, data / f"part{i}.{whole}", f"python-{whole}/part{i}.{whole}")
        prefixes[whole] = f"s3://{server['RGW_BUCKET']}/python-{whole}/"
    return prefixes


@pytest.fixture(scope="session")
def rgw(data, tmp_path_factory):
    """An S3 bucket on radosgw holding the objects python/part1..3.txt under
    one prefix, and the environment that reaches it: the server of
    $TAVREL_RGW_ENV, else one started for the session (tests/support/rgw-start)."""
    given = os.environ.get("TAVREL_RGW_ENV")
    folder = None
    if given:
        env_file = pathlib.Path(given)
    else:
        folder = tmp_path_factory.mktemp("rgw")
        started = subprocess.run([str(ROOT / "tests/support/rgw-start"), str(folder)],
                                 capture_output=True, text=True)
        env_file = folder / "env"
        if started.returncode != 0 or not env_file.exists():
            unavailable(f"radosgw did not start: {(started.stdout + started.stderr).strip()}")
    try:
        server = dict(line.split("=", 1) for line in env_file.read_text().split())
        bucket = server["RGW_BUCKET"]
        for i in (1, 2, 3):
            put_object(server, data / f"part{i}.txt", f"python/part{i}.txt")
        env = {"AWS_ACCESS_KEY_ID": server["RGW_ACCESS_KEY"],
               "AWS_SECRET_ACCESS_KEY": server["RGW_SECRET_KEY"],
               "AWS_ENDPOINT_URL": server["RGW_ENDPOINT"], "AWS_REGION": "us-east-1"}
        yield f"s3://{bucket}/python/", env
    finally:
        if folder is not None:
            subprocess.run([str(ROOT / "tests/support/rgw-stop"), str(folder)], check=False)
