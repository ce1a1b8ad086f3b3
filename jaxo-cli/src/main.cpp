/*
 * Prints the program's name on standard output and reports success.
 */
#include <cstdio>

int main() {
  std::puts("vumo-cli");
  return 0;
}
