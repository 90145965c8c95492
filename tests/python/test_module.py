# The module as a whole: its version is the command's, importing it loads none
# of the libraries the inputs open at their first use (the codecs, libcurl,
# libexpat) and compiles nothing, its contract reads in help(), and its stubs
# name what it defines.
import os
import pathlib
import re
import subprocess
import sys

import pytest

import tavrel
from conftest import ROOT, run

LOADED_AT_FIRST_USE = ["libcurl", "libexpat", "libz.", "libzstd", "libdeflate", "liblzma", "libbz2"]


def loaded_after(code):
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    done = subprocess.run([sys.executable, "-c", code + "\nprint(open('/proc/self/maps').read())"],
                          capture_output=True, text=True, env=env, check=True)
    return {name for name in LOADED_AT_FIRST_USE if name in done.stdout}


def test_importing_loads_no_codec_nor_libcurl(data, nginx):
    # (Debian's interpreter links libz and libexpat itself.)
    assert loaded_after("import tavrel") == loaded_after("pass")
    assert {"libcurl", "libzstd", "libdeflate", "liblzma", "libbz2"}.isdisjoint(loaded_after("import tavrel"))
    # Each is loaded once an input needs it, which shows the check sees them.
    assert {"libzstd"} <= loaded_after(f"import tavrel; tavrel.sample({str(data / 'text.txt.zst')!r})")
    assert {"libcurl"} <= loaded_after(f"import tavrel; tavrel.sample({nginx + '/text.txt'!r})")


def test_the_version_is_the_commands(command):
    lines, _ = run(command, "--version")
    assert lines == [f"tavrel-sample {tavrel.__version__}".encode()]
    cmake = (ROOT / "CMakeLists.txt").read_text()
    assert re.search(r"project\(tavrel VERSION ([0-9.]+)", cmake)[1] == tavrel.__version__
    meson = (ROOT / "meson.build").read_text()
    assert re.search(r"project\('tavrel', 'cpp', version: '([0-9.]+)'", meson)[1] == tavrel.__version__


def test_an_installed_module_has_the_version_of_its_metadata():
    import importlib.metadata
    folder = pathlib.Path(tavrel.__file__).parent.parent
    if not list(folder.glob("tavrel-*.dist-info")):
        pytest.skip("the module of a build folder has no metadata")
    assert importlib.metadata.version("tavrel") == tavrel.__version__


def test_the_package_has_its_bytecode_beside_it():
    # The build compiles __init__.py into __pycache__ as the installers do, so
    # that no import compiles it again where bytecode is not written
    # (PYTHONDONTWRITEBYTECODE): the header of a valid one names the source's
    # time and size, or its hash (the form py_compile writes under
    # SOURCE_DATE_EPOCH, as CI sets it).
    import importlib.util
    source = pathlib.Path(tavrel.__file__)
    cached = pathlib.Path(importlib.util.cache_from_source(str(source)))
    assert cached.exists(), cached
    header = cached.read_bytes()[:16]
    assert header[:4] == importlib.util.MAGIC_NUMBER
    flags = int.from_bytes(header[4:8], "little")
    if flags == 0:
        mtime, size = (int.from_bytes(header[i:i + 4], "little") for i in (8, 12))
        status = source.stat()
        assert (mtime, size) == (int(status.st_mtime) & 0xFFFFFFFF, status.st_size & 0xFFFFFFFF)
    else:
        assert header[8:16] == importlib.util.source_hash(source.read_bytes())


def test_help_shows_the_contract():
    for function in (tavrel.sample, tavrel.line, tavrel.keep_each):
        assert "seed" in function.__doc__ and "tavrel-sample" in function.__doc__
    assert pathlib.Path(tavrel.__file__).with_suffix(".pyi").exists()
    assert "GIL" in tavrel.__doc__


def test_the_stubs_name_the_parameters_of_each_function():
    import ast
    import inspect
    stubs = ast.parse(pathlib.Path(tavrel.__file__).with_suffix(".pyi").read_text())
    stubbed = {}
    for node in stubs.body:
        if isinstance(node, ast.FunctionDef):
            arguments = node.args
            stubbed[node.name] = ([a.arg for a in arguments.args], [a.arg for a in arguments.kwonlyargs])
    for name in ("sample", "line", "keep_each"):
        parameters = inspect.signature(getattr(tavrel, name)).parameters.values()
        positional = [p.name for p in parameters if p.kind is p.POSITIONAL_OR_KEYWORD]
        keyword = [p.name for p in parameters if p.kind is p.KEYWORD_ONLY]
        assert stubbed[name] == (positional, keyword), name
    for name in tavrel.__all__:
        assert any(getattr(node, "name", None) == name for node in stubs.body), name
