# Type stubs of the tavrel module (python/tavrel/__init__.py), for editors and
# type checkers; the docstrings there hold the contract in full.
import builtins
import os
from typing import Iterator, List, Literal, Optional, Sequence, Tuple, Union, overload

_Terminator = Literal["\n", "\0", b"\n", b"\0"]

_Source = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Sources = Union[_Source, Sequence[_Source]]

__version__: str

class Error(OSError):
    kind: str
    input: Optional[str]
    message: str
    def __init__(self, kind: str, code: Optional[int], input: Optional[str], message: str) -> None: ...

class NotFoundError(Error, FileNotFoundError): ...
class PermissionDeniedError(Error, PermissionError): ...
class IsADirectoryError(Error, builtins.IsADirectoryError): ...

class Sample(List[Union[str, bytes]]):
    sources: List[str]
    header: Optional[Union[str, bytes]]

class KeptLines(Iterator[Union[str, bytes]]):
    @property
    def sources(self) -> List[str]: ...
    def __next__(self) -> Union[str, bytes]: ...
    def close(self) -> None: ...
    def __enter__(self) -> KeptLines: ...
    def __exit__(self, *exc: object) -> Literal[False]: ...

def sample(source: _Sources, k: int = 1, *, uniform: bool = True, replace: bool = False,
           seed: Optional[int] = None, header: bool = False, text: bool = True,
           terminator: _Terminator = "\n", fastq: bool = False,
           in_order: bool = False) -> Sample: ...
def sample_paired(first: _Source, second: _Source, k: int = 1, *, replace: bool = False,
                  seed: Optional[int] = None, text: bool = True, terminator: _Terminator = "\n",
                  fastq: bool = False,
                  in_order: bool = False) -> Tuple[List[Union[str, bytes]], List[Union[str, bytes]]]: ...
@overload
def line(source: _Sources, *, seed: Optional[int] = None, text: Literal[True] = True,
         terminator: _Terminator = "\n", fastq: bool = False) -> str: ...
@overload
def line(source: _Sources, *, seed: Optional[int] = None, text: Literal[False],
         terminator: _Terminator = "\n", fastq: bool = False) -> bytes: ...
def keep_each(source: _Sources, p: float, *, seed: Optional[int] = None, header: bool = False,
              text: bool = True, terminator: _Terminator = "\n") -> KeptLines: ...
