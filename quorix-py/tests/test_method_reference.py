"""docs/methods.md has one `### name(arguments)` heading for every public
method of KovaStore, with the arguments the method takes, and none for a
method the class lacks."""

import pathlib
import re

import quorix_kova

REFERENCE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "methods.md"


def public_methods():
    cls = quorix_kova.KovaStore
    return {name for name in dir(cls)
            if not name.startswith("_") and callable(getattr(cls, name))}


def reference_signatures():
    """Heading name -> the text between its parentheses."""
    text = REFERENCE.read_text(encoding="utf-8")
    return re.findall(r"^### (\w+)\((.*)\)\s*$", text, re.MULTILINE)


def reference_headings():
    return [name for name, _ in reference_signatures()]


def test_every_public_method_has_one_heading():
    headings = reference_headings()
    missing = public_methods() - set(headings)
    assert not missing, f"no heading in {REFERENCE.name} for: {sorted(missing)}"
    repeated = {name for name in headings if headings.count(name) > 1}
    assert not repeated, f"more than one heading for: {sorted(repeated)}"


def test_reference_names_no_method_the_class_lacks():
    unknown = set(reference_headings()) - public_methods()
    assert not unknown, f"{REFERENCE.name} has headings for unknown methods: {sorted(unknown)}"


def test_headings_give_the_arguments_the_method_takes():
    cls = quorix_kova.KovaStore
    for name, arguments in reference_signatures():
        if name not in public_methods():
            continue  # the test above names it
        signature = getattr(cls, name).__text_signature__
        expected = re.sub(r"^\(\$self,? ?", "(", signature)
        assert f"({arguments})" == expected, name
