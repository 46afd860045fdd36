# SPDX-License-Identifier: Apache-2.0
"""The converter's tests import the package from this source tree."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
