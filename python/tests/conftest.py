# SPDX-License-Identifier: Apache-2.0
"""The tests import the package from this source tree, unless
VORABASE_TEST_INSTALLED=1 asks for the installed one."""
import os
import sys

if os.environ.get("VORABASE_TEST_INSTALLED") != "1":
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
