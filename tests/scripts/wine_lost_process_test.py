#!/usr/bin/env python3
"""The harness makes a Wine run again only when Wine lost a process the run
needed (the program, or the stand-in interpreter for one of its command
lines) or the program's status (glibc's loader failing at exit): a run that
shows the program's own doing is judged as it is."""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e"))
from harness.output import SETUP, SHUTDOWN_COMMAND, SHUTDOWN_LABEL  # noqa: E402
from harness.programs import Wine, WineCmd  # noqa: E402
from harness.running import Run  # noqa: E402

START_MESSAGE = (b"Application could not be started, or no application associated with the "
                 b"specified file.\nShellExecuteEx failed: Internal error.")
NOT_RECOGNISED = (b"Can't recognize 'Z:\\build\\shutdown_timer.exe' as an internal or external "
                  b"command, or batch script.\r\n")
# A frame with its clock digits; the test needs only its first label.
FRAME = SHUTDOWN_LABEL + b" 22:00:00\r\n..."
SETUP_LINES = ["cls", "COLOR B"]
WINE = Wine("tool.exe", "interpreter.exe", "wine-run", "prefix")


class LostProcess(unittest.TestCase):
    def test_program_never_started(self):
        rows = [
            # behaviour, status, output, errors, commands, started again
            ("start.exe's message, status 1", 1, START_MESSAGE, b"", [], True),
            ("start.exe's message on standard error", 1, b"", START_MESSAGE, [], True),
            ("nothing written, status 1", 1, b"", b"", [], True),
            ("nothing written, status 0", 0, b"", b"", [], False),
            ("the program's own error", 1, b"<cls><COLOR B>FILE FORMAT ERROR!!\r\n", b"",
             SETUP_LINES, False),
            ("the interpreter ran, nothing written", 1, b"", b"", ["cls"], False),
            ("the message among much else", 1, START_MESSAGE + b"x" * 200, b"", [], False),
            ("cmd could not run it, status 49", 49, b"", NOT_RECOGNISED, [], True),
            ("cmd's message after the program's output", 49, b"<cls>", NOT_RECOGNISED, [],
             False),
            ("status 49 without cmd's message", 49, b"", b"", [], False),
        ]
        for behaviour, status, output, errors, commands, again in rows:
            with self.subTest(behaviour):
                run = Run(status, output, commands, [], errors)
                self.assertEqual(WINE.failed_to_start(run), again)

    def test_command_line_never_run(self):
        wine_cmd = WineCmd("tool.exe", "shutdown.exe", "wine-run", "prefix")
        off = b"<" + SHUTDOWN_COMMAND.encode() + b">"
        rows = [
            # behaviour, program, status, output, command lines received, made again
            # (and, last, the cycles of a stepped clock, where the row has one)
            ("every line received", WINE, 0, SETUP + FRAME + b"<cls>" + FRAME + b"<cls>" + off,
             SETUP_LINES + ["cls", "cls", SHUTDOWN_COMMAND], False),
            ("stopped in the countdown", WINE, -15, SETUP + FRAME + b"<cls>" + FRAME,
             SETUP_LINES + ["cls"], False),
            ("the file's error after the set-up", WINE, 1, SETUP + b"FILE READ ERROR!!\r\n",
             SETUP_LINES, False),
            ("the first line missing", WINE, 1, b"<COLOR B>FILE READ ERROR!!\r\n",
             ["COLOR B"], True),
            ("the second line missing", WINE, -15, b"<cls>" + FRAME + b"<cls>" + FRAME,
             ["cls", "cls"], True),
            ("a \"cls\" missing between two frames", WINE, 0,
             SETUP + FRAME + FRAME + b"<cls>" + off, SETUP_LINES + ["cls", SHUTDOWN_COMMAND], True),
            ("the last \"cls\" missing", WINE, 0, SETUP + FRAME + b"<cls>" + FRAME + off,
             SETUP_LINES + ["cls", SHUTDOWN_COMMAND], True),
            ("the power-off line missing", WINE, 0, SETUP + FRAME + b"<cls>",
             SETUP_LINES + ["cls"], True),
            ("Wine's own cmd, which leaves no record", wine_cmd, 0, FRAME + FRAME, [], False),
            ("nothing to read, each \"cls\" the clock asks for", WINE, 0, b"",
             SETUP_LINES + ["cls", "cls", SHUTDOWN_COMMAND], False, 2),
            ("nothing to read, a \"cls\" fewer than the clock asks for", WINE, 0, b"",
             SETUP_LINES + ["cls", SHUTDOWN_COMMAND], True, 2),
        ]
        for behaviour, program, status, output, commands, again, *cycles in rows:
            with self.subTest(behaviour):
                run = Run(status, output, commands, [], b"", cycles=(cycles or [None])[0])
                self.assertEqual(program.lost_process(run) is not None, again)

    def test_loader_failed_at_exit(self):
        loader = (b"Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion "
                  b"`ns != LM_ID_BASE || i == nloaded' failed!\n")
        output = SETUP + b"\aFILE READ ERROR!!\r\n"
        rows = [
            # behaviour, status, standard error, made again
            ("the loader's message, status 127", 127, loader, True),
            ("the program's own status beside it", 1, loader, False),
            ("status 127 alone", 127, b"", False),
        ]
        for behaviour, status, errors, again in rows:
            with self.subTest(behaviour):
                run = Run(status, output, SETUP_LINES, [], errors)
                self.assertEqual(WINE.lost_process(run) is not None, again)


if __name__ == "__main__":
    unittest.main()
