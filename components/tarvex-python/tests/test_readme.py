"""The README's Python examples run as written, and print what their comments say they print, so
the usage section cannot drift away from the module."""
import pathlib
import re

from helpers import run_python

README = pathlib.Path(__file__).resolve().parents[3] / "README.md"


def python_blocks():
    return re.findall(r"^```python\n(.*?)^```$", README.read_text(encoding="utf-8"), flags=re.S | re.M)


def promised_output(code):
    """The comment after each print call: `print(z.tolist())  # [1.0, 3.0]` promises that line."""
    return [m[1] for m in re.finditer(r"^\s*print\(.*\)\s+# (.*)$", code, flags=re.M)]


def test_readme_examples_run_and_print_what_they_promise():
    code = "\n".join(python_blocks())
    promised = promised_output(code)
    assert promised, "the README lost its usage examples"
    done = run_python(code, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == promised
