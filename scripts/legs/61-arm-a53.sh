#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The aarch64 build of the arm leg on an emulated Cortex-A53 (ARMv8.0, no
# dot products): every row that needs them must fall back, as the CPU
# reports it.
VORABASE_ARM_CPU=cortex-a53 exec bash "$(dirname "$0")/60-arm.sh"
