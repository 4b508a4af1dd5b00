"""The test server's labels are the client's: every constant of labels.py equals the one of the
same name in src/core/labels.hpp, and the header has none that labels.py lacks."""

import os
import re

from server import labels

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "src", "core",
                      "labels.hpp")
DEFINITION = re.compile(r'^inline constexpr std::string_view (\w+) = "([^"\\]*)";$')


def header_constants():
    with open(HEADER, encoding="utf-8") as header:
        lines = [line.strip() for line in header]
    found = {}
    for line in lines:
        if line.startswith("inline constexpr"):
            match = DEFINITION.match(line)
            assert match, f"a line of labels.hpp this test cannot read: {line}"
            found[match.group(1).upper()] = match.group(2)
    return found


def python_constants():
    return {name: value.decode("ascii") if isinstance(value, bytes) else value
            for name, value in vars(labels).items() if name.isupper()}


def test_every_label_is_the_same_on_both_sides():
    from_header = header_constants()
    from_python = python_constants()
    assert "API_TOKEN_PREFIX" in from_python
    assert from_python == from_header


def test_the_token_prefix_is_three_lower_case_letters_and_an_underscore():
    prefix = labels.API_TOKEN_PREFIX
    assert re.fullmatch(r"[a-z]{3}_", prefix)
