"""The module's docstrings have one home, its type stubs: this reads
lumacart/_lumacart.pyi and writes them into a C++ header that the compiled
module's bindings take them from.

    docstrings.py STUB HEADER

Keys: "" for the module, "Class" for a class, "Class.name" for a method or a
property, "Class.name/N" for the N-th overload of a name."""
import ast
import inspect
import sys
from pathlib import Path


def entries(stub_text):
    """(key, docstring) of each docstring of the stub, in order."""
    tree = ast.parse(stub_text)

    def docstring(node):
        body = node.body
        if body and isinstance(body[0], ast.Expr) and isinstance(getattr(body[0].value, "value", None), str):
            return inspect.cleandoc(body[0].value.value)
        return None

    yield "", docstring(tree)
    for node in tree.body:
        if not isinstance(node, ast.ClassDef):
            continue
        yield node.name, docstring(node)
        functions = [n for n in node.body if isinstance(n, ast.FunctionDef)]
        seen = {}
        for f in functions:
            overloaded = any(isinstance(d, ast.Name) and d.id == "overload" for d in f.decorator_list)
            setter = any(isinstance(d, ast.Attribute) and d.attr == "setter" for d in f.decorator_list)
            if setter:
                continue
            key = f"{node.name}.{f.name}"
            if overloaded:
                seen[key] = seen.get(key, 0) + 1
                key = f"{key}/{seen[key]}"
            text = docstring(f)
            if text is not None:
                yield key, text


def main():
    stub, header = Path(sys.argv[1]), Path(sys.argv[2])
    lines = ["// Made by python/docstrings.py from lumacart/_lumacart.pyi: edit the stubs, not this.",
             "#pragma once", "", "struct Docstring {", "  const char* key;", "  const char* text;", "};",
             "", "inline constexpr Docstring kDocstrings[] = {"]
    for key, text in entries(stub.read_text(encoding="utf-8")):
        if text is None:
            continue
        if ")doc\"" in text:
            sys.exit(f"docstrings.py: the docstring of {key or 'the module'} holds )doc\"")
        lines.append(f'    {{"{key}", R"doc({text})doc"}},')
    lines += ["};", ""]
    text = "\n".join(lines)
    if not header.exists() or header.read_text(encoding="utf-8") != text:
        header.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
