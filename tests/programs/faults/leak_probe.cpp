// A program that loses a block of memory on purpose. Under AddressSanitizer the leak check at its
// exit must report it and fail the run: proof that the program tests run with leak detection on.
#include <cstdio>
#include <cstdlib>

void* volatile lost = nullptr;

int main() {
  lost = std::malloc(64);
  lost = nullptr;
  std::puts("lost 64 bytes");
  return 0;
}
