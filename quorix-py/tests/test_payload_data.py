"""Payload data of the common shapes is converted without the json module;
what gets stored must be what the json module's path stores. A list
subclass at the top sends the same data down that path, so each case is
compared with itself converted the other way."""

import pytest

from conftest import Payload, claim


class ThroughJsonModule(list):
    pass


def nested(levels):
    value = "leaf"
    for _ in range(levels):
        value = {"k": [value]}
    return value


CASES = [
    None, True, False, 0, -1, 2**63 - 1, 2**63, 2**64 - 1, 2**64, -2**63, -2**63 - 1,
    0.1, -0.0, 2.0, 1e16, 1e-7, 1.5e300, 5e-324,
    "", "café", "a\"b\\c\n\t\x00\x1f", "\u2028\U0001F600",
    {"b": 1, "a": [1, 2.5], "": None}, (1, "x", ()), [], {},
    {1: "an int key", "1": "its text"}, {"x": {True: None}},
    nested(40), nested(70),
    float("nan"), float("inf"), "\ud800", {"\udfff": 1}, {1, 2}, b"bytes",
]


def stored_or_raised(store, claim_id, data):
    try:
        store.insert_claims_batch([claim(claim_id, payload=Payload("s", data))])
    except Exception as error:  # the outcome under test, whichever it is
        return type(error), str(error)
    return store.get_claim(claim_id)["payload"]["data_json"]


@pytest.mark.parametrize("index", range(len(CASES)))
def test_payload_data_stores_what_the_json_module_path_stores(store, index):
    value = CASES[index]
    direct = stored_or_raised(store, f"direct{index}", [value])
    through_module = stored_or_raised(store, f"module{index}", ThroughJsonModule([value]))
    assert direct == through_module
