"""The runtime docstrings are the stubs' (python/docstrings.py carries them
into the compiled module), and type checkers find the stubs."""

import importlib.util
import inspect
from pathlib import Path

import lumacart
from lumacart import _lumacart

PYTHON = Path(__file__).resolve().parents[1]


def stub_entries():
    spec = importlib.util.spec_from_file_location("docstrings", PYTHON / "docstrings.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    stub = Path(_lumacart.__file__).with_name("_lumacart.pyi")
    return list(module.entries(stub.read_text(encoding="utf-8")))


def runtime_doc(key):
    """The runtime's docstring of key without pybind11's signatures."""
    if key == "":
        return _lumacart.__doc__
    name, _, overload = key.partition("/")
    owner_name, _, member = name.partition(".")
    owner = getattr(_lumacart, owner_name)
    if not member:
        return owner.__doc__
    static = inspect.getattr_static(owner, member)
    doc = static.__doc__ if isinstance(static, property) else getattr(owner, member).__doc__
    if overload:  # "N. signature\n\ndoc" parts after "Overloaded function."
        parts = doc.split(f"\n{overload}. ", 1)[1].split("\n\n", 1)[1]
        return parts.split(f"\n\n{int(overload) + 1}. ", 1)[0].strip()
    if doc.startswith(f"{member}("):
        doc = doc.split("\n", 1)[1]
    return doc.strip()


def test_every_stub_docstring_is_the_runtime_one():
    entries = [(k, d) for k, d in stub_entries() if d is not None]
    assert {"", "Machine", "Machine.run", "Machine.hold", "Memory.__getitem__/2"} <= {k for k, _ in entries}
    differ = [k for k, d in entries if runtime_doc(k) != d]
    assert differ == []


def test_the_package_holds_its_stubs_and_py_typed():
    folder = Path(lumacart.__file__).parent
    assert (folder / "py.typed").exists() and (folder / "_lumacart.pyi").exists()
    assert lumacart.Machine is _lumacart.Machine and lumacart.Machine.__module__ == "lumacart"
