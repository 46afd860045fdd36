/* SPDX-License-Identifier: Apache-2.0 */
/* The consumer checks as a Windows program for the Microsoft toolchain's
 * conventions, without its C runtime or SDK: compiled by clang for
 * x86_64-pc-windows-msvc, linked by lld-link against vorabase.lib and a
 * kernel32.lib of three functions. It proves that vorabase.lib is an import
 * library the Microsoft linker takes. The exit code is the mask of failed
 * checks. */
#include "checks.h"

typedef void* HANDLE;
#define STD_OUTPUT_HANDLE ((uint32_t)-11)
__declspec(dllimport) HANDLE __stdcall GetStdHandle(uint32_t which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* data, uint32_t size,
                                              uint32_t* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(uint32_t code);

/* The compiler's references that the C runtime would otherwise satisfy. */
int _fltused = 0;
void* memset(void* dst, int value, __SIZE_TYPE__ n) {
  unsigned char* d = (unsigned char*)dst;
  while (n-- > 0) *d++ = (unsigned char)value;
  return dst;
}
void* memcpy(void* dst, const void* src, __SIZE_TYPE__ n) {
  unsigned char* d = (unsigned char*)dst;
  const unsigned char* s = (const unsigned char*)src;
  while (n-- > 0) *d++ = *s++;
  return dst;
}

static void put(const char* text) {
  uint32_t n = 0, written = 0;
  while (text[n] != '\0') ++n;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, n, &written, 0);
}

void entry(void) {
  char digits[12];
  int i = 11;
  unsigned failed = consumer_checks();
  unsigned v = failed == 0 ? CONSUMER_CHECK_COUNT : failed;
  digits[i] = '\0';
  do {
    digits[--i] = (char)('0' + v % 10);
    v /= 10;
  } while (v != 0 && i > 0);
  put("vorabase " CONSUMER_HEADER_VERSION " freestanding consumer: ");
  put(&digits[i]);
  put(failed == 0 ? " checks passed\n" : " is the mask of failed checks\n");
  ExitProcess(failed);
}
