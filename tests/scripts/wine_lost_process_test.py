#!/usr/bin/env python3
"""The harness makes a Wine run again only when Wine lost a process the run
needed (the program, or the stand-in interpreter for one of its command
lines): a run that shows the program's own doing is judged as it is."""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e"))
from harness.output import SHUTDOWN_LABEL  # noqa: E402
from harness.programs import Wine, WineCmd  # noqa: E402
from harness.running import Run  # noqa: E402

START_MESSAGE = (b"Application could not be started, or no application associated with the "
                 b"specified file.\nShellExecuteEx failed: Internal error.")
# A frame with its clock digits; the test needs only its first label.
FRAME = SHUTDOWN_LABEL + b" 22:00:00\r\n..."


class LostProcess(unittest.TestCase):
    def test_program_never_started(self):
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
                self.assertEqual(wine.lost_process(run) is not None, again)

    def test_command_line_never_run(self):
        wine = Wine("tool.exe", "interpreter.exe", "wine-run", "prefix")
        wine_cmd = WineCmd("tool.exe", "shutdown.exe", "wine-run", "prefix")
        setup = b"<cls><COLOR B>"
        rows = [
            # behaviour, program, output, made again
            ("a marker after every frame", wine,
             setup + FRAME + b"<cls>" + FRAME + b"<cls><shutdown -s -t 1>", False),
            ("two frames after one marker", wine,
             setup + FRAME + b"<cls>" + FRAME + FRAME + b"<cls><shutdown -s -t 1>", True),
            ("two frames before any marker", wine, FRAME + FRAME, True),
            ("Wine's own cmd, which writes no markers", wine_cmd, FRAME + FRAME, False),
        ]
        for behaviour, program, output, again in rows:
            with self.subTest(behaviour):
                run = Run(0, output, ["cls", "COLOR B", "cls"], [], b"")
                self.assertEqual(program.lost_process(run) is not None, again)


if __name__ == "__main__":
    unittest.main()
