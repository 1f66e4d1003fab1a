#!/usr/bin/env python3
"""The harness starts a Wine run again only when Wine never started the
program: a run in which the program did anything is judged as it is."""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e"))
from harness.programs import Wine  # noqa: E402
from harness.running import Run  # noqa: E402

START_MESSAGE = (b"Application could not be started, or no application associated with the "
                 b"specified file.\nShellExecuteEx failed: Internal error.")


class FailedToStart(unittest.TestCase):
    def test_rows(self):
        wine = Wine("tool.exe", "interpreter.exe", "wine-run", "prefix")
        rows = [
            # behaviour, status, output, errors, commands, started again
            ("start.exe's message, status 1", 1, START_MESSAGE, b"", [], True),
            ("start.exe's message on standard error", 1, b"", START_MESSAGE, [], True),
            ("nothing written, status 1", 1, b"", b"", [], True),
            ("nothing written, status 0", 0, b"", b"", [], False),
            ("the program's own error", 1, b"<cls><COLOR B>FILE FORMAT ERROR!!\r\n", b"",
             ["cls", "COLOR B"], False),
            ("the interpreter ran, nothing written", 1, b"", b"", ["cls"], False),
            ("the message among much else", 1, START_MESSAGE + b"x" * 200, b"", [], False),
        ]
        for behaviour, status, output, errors, commands, again in rows:
            with self.subTest(behaviour):
                run = Run(status, output, commands, [], errors)
                self.assertEqual(wine.failed_to_start(run), again)


if __name__ == "__main__":
    unittest.main()
