"""The module and the class as Python sees them."""

import importlib
import sys
import weakref

import pytest

import quorix_kova


def test_module_holds_the_class_and_survives_reimport():
    cls = quorix_kova.KovaStore
    assert quorix_kova.__all__ == ["KovaStore"]
    assert (cls.__name__, cls.__module__, cls.__text_signature__) == ("KovaStore", "builtins",
                                                                    "(db_path)")
    del sys.modules["quorix_kova"]
    again = importlib.import_module("quorix_kova")
    assert again is quorix_kova and again.KovaStore is cls


def test_method_doc_strings_carry_the_text_signature():
    cls = quorix_kova.KovaStore
    assert cls.all_claims.__text_signature__ == "($self, offset=0, limit=0)"
    assert cls.open_read_only.__text_signature__ == "(db_path)"
    assert cls.get_claim.__doc__ == "Get a single claim by ID. Returns None if not found."


def test_class_is_final_and_closed(store):
    with pytest.raises(TypeError):
        type("Sub", (quorix_kova.KovaStore,), {})
    with pytest.raises(AttributeError):
        store.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(store)
