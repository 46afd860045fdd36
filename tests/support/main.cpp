// SPDX-License-Identifier: Apache-2.0
// Test entry point. On Windows an unhandled exception (an access violation,
// say) must end the process with a failing code: wine's crash debugger would
// otherwise sometimes report success.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

static LONG WINAPI exit_on_crash(EXCEPTION_POINTERS* info) {
  fprintf(stderr, "unhandled exception 0x%08lx\n",
          static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
  fflush(stderr);
  ExitProcess(3);
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  SetUnhandledExceptionFilter(exit_on_crash);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
