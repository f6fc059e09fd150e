import pytarvex


def test_module_imports_under_its_name():
    assert pytarvex.__name__ == "pytarvex"
