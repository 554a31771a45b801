"""Runs tests/e2e/test_*.py with unittest and prints one closing line, "e2e: N passed, N failed"
(", N skipped"). Exit status 0 only when nothing failed and something ran."""

import argparse
import os
import sys
import unittest


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pattern", default="test_*.py")
    parser.add_argument("-k", dest="select", action="append", default=[],
                        help="run only tests whose name contains this text (repeatable)")
    args = parser.parse_args()
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    loader = unittest.TestLoader()
    if args.select:
        loader.testNamePatterns = [f"*{s}*" for s in args.select]
    suite = loader.discover(here, pattern=args.pattern, top_level_dir=here)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    # A test method with several failing sub-tests counts once.
    failing = {getattr(test, "test_case", test).id() for test, _ in result.failures + result.errors}
    failing |= {test.id() for test in result.unexpectedSuccesses}
    failed = len(failing)
    skipped = len(result.skipped)
    passed = max(result.testsRun - failed - skipped, 0)
    print(f"e2e: {passed} passed, {failed} failed, {skipped} skipped", flush=True)
    return 0 if failed == 0 and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
